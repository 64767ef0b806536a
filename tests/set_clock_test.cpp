// SPDX-License-Identifier: MIT
// The clock a test sets: what it is set to is what the checks read,
// normalised, moved on by advances, and counted.
#include <kern_rate/set_clock.h>

#include <gtest/gtest.h>

namespace {

oxelns_timeval read_clock()
{
	oxelns_timeval tv;
	oxelns_getmicrouptime(&tv);
	return tv;
}

TEST(SetClock, ReadsWhatItIsSetToNormalised)
{
	const struct {
		oxelns_timeval set;
		int64_t advance;
		int64_t sec;
		int32_t usec;
	} cases[] = {
	    {{100, 0}, 0, 100, 0},
	    {{100, 999999}, 1, 101, 0},
	    {{0, 0}, -1, -1, 999999},
	    {{5, 500000}, -2500000, 3, 0},
	    {{7, 0}, 86400LL * 1000000, 86407, 0},
	};
	for (const auto &c : cases) {
		oxelns_set_clock(c.set);
		oxelns_set_clock_advance(c.advance);
		const uint64_t before = oxelns_set_clock_reads();
		const oxelns_timeval tv = read_clock();
		EXPECT_EQ(tv.tv_sec, c.sec) << c.set.tv_sec << " + " << c.advance;
		EXPECT_EQ(tv.tv_usec, c.usec) << c.set.tv_sec << " + " << c.advance;
		EXPECT_EQ(oxelns_set_clock_reads(), before + 1);
	}
}

TEST(SetClock, DrivesTheChecks)
{
	oxelns_set_clock({50, 0});
	oxelns_timeval last = {0, 0};
	const oxelns_timeval second = {1, 0};
	EXPECT_EQ(oxelns_ratecheck(&last, &second), 1);
	oxelns_set_clock_advance(999999);
	EXPECT_EQ(oxelns_ratecheck(&last, &second), 0);
	oxelns_set_clock_advance(1);
	EXPECT_EQ(oxelns_ratecheck(&last, &second), 1);
	EXPECT_EQ(last.tv_sec, 51);
}

}  // namespace
