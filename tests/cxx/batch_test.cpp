// SPDX-License-Identifier: MIT
// allow(n): n calls at one reading, against n calls of allow() on a twin
// limit at the same readings, over random readings, spans, allowances,
// intervals and batch sizes, from the clock's first microseconds on.
#include <kern_rate/limit.hpp>

#include "support/test_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <random>

namespace {

using namespace std::chrono_literals;

// The same n calls, one at a time.
template <class Limit>
long one_by_one(Limit &limit, long n)
{
	long passed = 0;
	for (long i = 0; i < n; ++i)
		passed += limit.allow() ? 1 : 0;
	return passed;
}

class Batches : public ::testing::Test {
protected:
	void SetUp() override { test_clock::reset(); }
};

TEST_F(Batches, DecideAsOneCallAtATime)
{
	std::mt19937_64 rng(48);
	const std::int64_t spans[] = {1000, 250000, 999999, 1000000, 10000000, 8640000000000};
	const int allowances[] = {-1, 0, 1, 2, 5};
	const std::int64_t intervals[] = {-1, 0, 1, 250000, 1000000, 3000000};
	for (int round = 0; round < 300; ++round) {
		const std::int64_t span = spans[rng() % std::size(spans)];
		const int allowance = allowances[rng() % std::size(allowances)];
		const std::int64_t interval = intervals[rng() % std::size(intervals)];
		kern_rate::window_limit window(allowance, std::chrono::microseconds(span)),
		    window_twin(allowance, std::chrono::microseconds(span));
		kern_rate::interval_limit every{std::chrono::microseconds(interval)},
		    every_twin{std::chrono::microseconds(interval)};
		// From 0, where the checks read "never", or from later on.
		std::int64_t now = round % 3 == 0 ? 0 : static_cast<std::int64_t>(rng() % 5000000);
		for (int call = 0; call < 40; ++call) {
			switch (rng() % 4) {
			case 0:
				break;
			case 1:
				now += static_cast<std::int64_t>(rng() % 3);
				break;
			case 2:
				now += span - 1 + static_cast<std::int64_t>(rng() % 3);
				break;
			default:
				now += static_cast<std::int64_t>(rng() % 2000000);
				break;
			}
			const long n = static_cast<long>(rng() % 6);
			SCOPED_TRACE(::testing::Message()
			             << "span " << span << " allowance " << allowance
			             << " interval " << interval << " at " << now << " n " << n);
			test_clock::set_micros(now);
			ASSERT_EQ(window.allow(n), one_by_one(window_twin, n));
			ASSERT_EQ(window.calls_in_window(), window_twin.calls_in_window());
			ASSERT_EQ(window.held_since_pass(), window_twin.held_since_pass());
			ASSERT_EQ(every.allow(n), one_by_one(every_twin, n));
			ASSERT_EQ(every.held_since_pass(), every_twin.held_since_pass());
		}
	}
}

// One reading a batch, however large: the count stops at INT_MAX as the
// module's does, and nothing is decided for n of 0 or less.
TEST_F(Batches, OneReadingAndASaturatedCount)
{
	test_clock::set_micros(5000000);
	kern_rate::window_limit window(3, 1s);
	const std::uint64_t reads = test_clock::reads();
	EXPECT_EQ(window.allow(LONG_MAX), 3);
	EXPECT_EQ(test_clock::reads(), reads + 1);
	EXPECT_EQ(window.calls_in_window(), INT_MAX);
	EXPECT_EQ(window.allow(1), 0);
	EXPECT_EQ(window.allow(0), 0);
	EXPECT_EQ(window.allow(-5), 0);
	EXPECT_EQ(window.calls_in_window(), INT_MAX);

	kern_rate::interval_limit every(1h);
	EXPECT_EQ(every.allow(1000), 1);
	EXPECT_EQ(every.allow(1000), 0);
	EXPECT_EQ(every.held_since_pass(), 0u);
	test_clock::set_micros(5000000 + 3600000000);
	EXPECT_TRUE(every.allow());
	EXPECT_EQ(every.held_since_pass(), 1999u);
}

}  // namespace
