// SPDX-License-Identifier: MIT
// Threads that each own their records call both checks through the hosted
// clock at once; run under ThreadSanitizer, this shows the module shares
// nothing between callers.  Only outcomes that no timing can change are
// asserted.
#include <kern_rate/kern_rate.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Outcome {
	int interval_passes = 0;
	int unlimited_passes = 0;
	int none_passes = 0;
	int unlimited_counter = 0;
	int none_counter = 0;
};

void hammer(Outcome *outcome, int calls)
{
	const oxelns_timeval day = {86400, 0};
	oxelns_timeval interval_stamp = {0, 0};
	oxelns_timeval unlimited_stamp = {0, 0}, none_stamp = {0, 0};
	int unlimited_counter = 0, none_counter = 0;
	for (int i = 0; i < calls; ++i) {
		outcome->interval_passes += oxelns_ratecheck(&interval_stamp, &day);
		outcome->unlimited_passes +=
		    oxelns_ppsratecheck(&unlimited_stamp, &unlimited_counter, -1);
		outcome->none_passes += oxelns_ppsratecheck(&none_stamp, &none_counter, 0);
	}
	outcome->unlimited_counter = unlimited_counter;
	outcome->none_counter = none_counter;
}

TEST(Threads, OwnRecordsEach)
{
	constexpr int kThreads = 8, kCalls = 20000;
	std::vector<Outcome> outcomes(kThreads);
	std::vector<std::thread> threads;
	for (Outcome &outcome : outcomes)
		threads.emplace_back(hammer, &outcome, kCalls);
	for (std::thread &t : threads)
		t.join();
	for (const Outcome &o : outcomes) {
		EXPECT_EQ(o.interval_passes, 1);
		EXPECT_EQ(o.unlimited_passes, kCalls);
		EXPECT_EQ(o.none_passes, 0);
		EXPECT_GE(o.unlimited_counter, 1);
		EXPECT_LE(o.unlimited_counter, kCalls);
		EXPECT_GE(o.none_counter, 1);
		EXPECT_LE(o.none_counter, kCalls);
	}
}

}  // namespace
