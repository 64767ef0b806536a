// SPDX-License-Identifier: MIT
// next_pass(): over random histories, a copy of the limit called at the
// reading next_pass() gives passes, and one called a microsecond before it
// (when that is not now) does not; the call counts nothing.
#include <kern_rate/limit.hpp>

#include "support/test_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

// Whether a copy of the limit passes at the reading.
template <class Limit>
bool passes_at(const Limit &limit, std::int64_t micros)
{
	Limit copy = limit;
	test_clock::set_micros(micros);
	return copy.allow();
}

template <class Limit>
void check_turn(const Limit &limit, std::int64_t now)
{
	test_clock::set_micros(now);
	const Limit before = limit;
	const std::int64_t turn = limit.next_pass().time_since_epoch().count();
	EXPECT_EQ(std::memcmp(&before, &limit, sizeof limit), 0) << "next_pass() changed the limit";
	ASSERT_GE(turn, now);
	EXPECT_TRUE(passes_at(limit, turn)) << "at " << turn;
	if (turn > now) {
		EXPECT_FALSE(passes_at(limit, turn - 1)) << "at " << turn - 1;
		EXPECT_FALSE(passes_at(limit, now));
	}
	test_clock::set_micros(now);
}

class NextPass : public ::testing::Test {
protected:
	void SetUp() override { test_clock::reset(); }
};

TEST_F(NextPass, IsTheFirstReadingAtWhichACallPasses)
{
	std::mt19937_64 rng(4848);
	const std::int64_t spans[] = {1000, 250000, 999999, 1000000, 10000000, 8640000000000};
	const int allowances[] = {-1, 1, 2, 5};
	const std::int64_t intervals[] = {-1, 0, 1, 250000, 1000000, 3000000};
	for (int round = 0; round < 200; ++round) {
		const std::int64_t span = spans[rng() % std::size(spans)];
		const int allowance = allowances[rng() % std::size(allowances)];
		const std::int64_t interval = intervals[rng() % std::size(intervals)];
		kern_rate::window_limit window(allowance, std::chrono::microseconds(span));
		kern_rate::interval_limit every{std::chrono::microseconds(interval)};
		std::int64_t now = round % 3 == 0 ? 0 : static_cast<std::int64_t>(rng() % 5000000);
		for (int call = 0; call < 30; ++call) {
			now += rng() % 2 != 0 ? static_cast<std::int64_t>(rng() % 3)
			                      : static_cast<std::int64_t>(
			                            rng() % static_cast<std::uint64_t>(2 * span));
			SCOPED_TRACE(::testing::Message()
			             << "span " << span << " allowance " << allowance
			             << " interval " << interval << " at " << now);
			check_turn(window, now);
			check_turn(every, now);
			test_clock::set_micros(now);
			static_cast<void>(window.allow(static_cast<long>(rng() % 4)));
			static_cast<void>(every.allow());
		}
	}
}

// Under an allowance of 0 no call ever passes: never.
TEST_F(NextPass, NeverUnderAnAllowanceOfNone)
{
	test_clock::set_micros(5000000);
	const kern_rate::window_limit none(0, std::chrono::seconds(1));
	EXPECT_EQ(none.next_pass(), kern_rate::uptime_clock::time_point::max());
}

}  // namespace
