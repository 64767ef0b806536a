// SPDX-License-Identifier: MIT
// The C++ limits over the test clock: their boundaries, reset, the
// allowance cases and the conversion of durations to the record.
#include <kern_rate/limit.hpp>

#include "support/test_clock.h"
#include "support/timeval_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <type_traits>

namespace {

using namespace std::chrono_literals;
using kern_rate::interval_limit;
using kern_rate::per_second_limit;

// Values a program can copy, keep in static storage and call without fear
// of an exception.
static_assert(std::is_trivially_copyable_v<interval_limit>);
static_assert(std::is_trivially_copyable_v<per_second_limit>);
static_assert(noexcept(std::declval<interval_limit &>().allow()));
static_assert(noexcept(std::declval<per_second_limit &>().allow()));
constexpr interval_limit kConstantInterval{250ms};
constexpr per_second_limit kConstantAllowance{10};
#if __cplusplus >= 202002L
constinit interval_limit constinit_interval{1s};
constinit per_second_limit constinit_allowance{-1};
#endif

struct Conversion {
	const char *name;
	oxelns_timeval converted;
	oxelns_timeval expected;
};

using kern_rate::to_timeval;
using std::chrono::duration;

const Conversion kConversions[] = {
    {"1 us", to_timeval(1us), {0, 1}},
    {"999 ns, truncated", to_timeval(999ns), {0, 0}},
    {"1001 ns, truncated", to_timeval(1001ns), {0, 1}},
    {"1500 ms", to_timeval(1500ms), {1, 500000}},
    {"24 h", to_timeval(24h), {86400, 0}},
    {"1 min + 999 ns", to_timeval(1min + 999ns), {60, 0}},
    {"zero", to_timeval(0s), {0, 0}},
    {"-1500 ms, normalised", to_timeval(-1500ms), {-2, 500000}},
    {"-1 ns, truncated toward zero", to_timeval(-1ns), {0, 0}},
    {"-1001 ns", to_timeval(-1001ns), {-1, 999999}},
    {"2^63 - 2 s", to_timeval(std::chrono::seconds(INT64_MAX - 1)), {INT64_MAX - 1, 0}},
    {"1.5 s as double", to_timeval(duration<double>(1.5)), {1, 500000}},
    {"0.25 ms as float", to_timeval(duration<float, std::milli>(0.25f)), {0, 250}},
    {"-0.5 s as double", to_timeval(duration<double>(-0.5)), {-1, 500000}},
    {"100 ns as double, truncated", to_timeval(duration<double, std::nano>(100)), {0, 0}},
};

TEST(CxxLimit, DurationsBecomeNormalisedRecords)
{
	for (const Conversion &c : kConversions)
		EXPECT_EQ(c.converted, c.expected) << c.name;
	static_assert(kern_rate::to_timeval(1500ms).tv_usec == 500000);
}

// Too large for the record: a debug build stops; a release build saturates
// rather than wrap.  (A constant too large does not compile at all.)
TEST(CxxLimitDeathTest, DurationTooLargeIsNeverWrapped)
{
	const auto too_long = std::chrono::hours::max();
	const auto too_short = std::chrono::hours::min();
	const auto huge_double = std::chrono::duration<double>(1e19);
	const auto at_the_bound = std::chrono::duration<long double>(9223372036854775808.0L);
#ifdef NDEBUG
	EXPECT_EQ(kern_rate::to_timeval(too_long), (oxelns_timeval{INT64_MAX, 999999}));
	EXPECT_EQ(kern_rate::to_timeval(too_short), (oxelns_timeval{INT64_MIN, 0}));
	EXPECT_EQ(kern_rate::to_timeval(huge_double), (oxelns_timeval{INT64_MAX, 999999}));
	EXPECT_EQ(kern_rate::to_timeval(at_the_bound), (oxelns_timeval{INT64_MAX, 999999}));
#else
	EXPECT_DEATH((void)kern_rate::to_timeval(too_long), "too large");
	EXPECT_DEATH((void)kern_rate::to_timeval(too_short), "too large");
	EXPECT_DEATH((void)kern_rate::to_timeval(huge_double), "too large");
	EXPECT_DEATH((void)kern_rate::to_timeval(at_the_bound), "too large");
#endif
}

// The records the window limits hand the module are normalised, before
// its zero too; a stamp of zero, no window yet, stays zero on any scale,
// and a span of a second leaves every stamp as it is, the largest too.
TEST(CxxLimit, StampsHandedToTheModule)
{
	using kern_rate::detail::timeval_of;
	const struct {
		std::int64_t micros;
		oxelns_timeval record;
	} records[] = {
	    {0, {0, 0}},         {1500000, {1, 500000}},   {-1, {-1, 999999}},
	    {-1000000, {-1, 0}}, {-1500000, {-2, 500000}}, {INT64_MAX, {9223372036854, 775807}}};
	for (const auto &r : records)
		EXPECT_EQ(timeval_of(r.micros), r.record) << r.micros;

	kern_rate::window_scale millisecond, second;
	millisecond.span = 1000;
	EXPECT_EQ(kern_rate::detail::module_stamp(millisecond, {0, 0}), (oxelns_timeval{0, 0}));
	EXPECT_EQ(kern_rate::detail::module_stamp(millisecond, {0, 1000}),
	          (oxelns_timeval{-1, 1001}));
	const oxelns_timeval last = timeval_of(INT64_MAX - 5);
	EXPECT_EQ(kern_rate::detail::module_stamp(second, last), last);
}

class CxxLimitTest : public ::testing::Test {
protected:
	void SetUp() override { test_clock::reset(); }
};

TEST_F(CxxLimitTest, IntervalLimitPassesOncePerInterval)
{
	interval_limit limit(1s);
	const struct {
		int64_t sec;
		int32_t usec;
		bool allowed;
	} steps[] = {
	    {100, 0, true},  // the first call passes, however long the interval
	    {100, 999999, false}, {101, 0, true},  // exactly one interval after the last pass
	    {101, 500000, false}, {102, 0, true},
	};
	for (const auto &step : steps) {
		test_clock::set(step.sec, step.usec);
		EXPECT_EQ(limit.allow(), step.allowed) << step.sec << "." << step.usec;
	}
	EXPECT_EQ(test_clock::reads(), std::size(steps));
}

TEST_F(CxxLimitTest, IntervalLimitResetPassesTheNextCall)
{
	interval_limit limit(24h);
	EXPECT_EQ(limit.held_since_pass(), 0u);  // nothing held yet
	test_clock::set(100, 0);
	ASSERT_TRUE(limit.allow());
	ASSERT_FALSE(limit.allow());
	limit.reset();
	EXPECT_TRUE(limit.allow());
	EXPECT_FALSE(limit.allow());

	interval_limit copy = kConstantInterval;
	EXPECT_TRUE(copy.allow());
	test_clock::set(100, 249999);
	EXPECT_FALSE(copy.allow());
	test_clock::set(100, 250000);
	EXPECT_TRUE(copy.allow());
}

TEST_F(CxxLimitTest, PerSecondLimitAllowances)
{
	const struct {
		int allowance;
		bool allowed[4];
	} cases[] = {
	    {2, {true, true, false, false}},
	    {0, {false, false, false, false}},
	    {-1, {true, true, true, true}},
	    {INT_MAX, {true, true, true, true}},
	};
	for (const auto &c : cases) {
		per_second_limit limit(c.allowance);
		for (int call = 0; call < 4; ++call) {
			test_clock::set(100, call);
			EXPECT_EQ(limit.allow(), c.allowed[call])
			    << c.allowance << " call " << call;
			EXPECT_EQ(limit.calls_in_window(), call + 1);
		}
	}
}

TEST_F(CxxLimitTest, PerSecondLimitWindowsAndReset)
{
	per_second_limit limit = kConstantAllowance;
	limit = per_second_limit(1);
	EXPECT_EQ(limit.calls_in_window(), 0);
	test_clock::set(100, 500000);
	EXPECT_TRUE(limit.allow());
	test_clock::set(101, 499999);  // still the window opened at 100.5
	EXPECT_FALSE(limit.allow());
	EXPECT_EQ(limit.calls_in_window(), 2);
	test_clock::set(101, 500000);  // one second on: a new window
	EXPECT_TRUE(limit.allow());
	EXPECT_EQ(limit.calls_in_window(), 1);

	EXPECT_FALSE(limit.allow());
	limit.reset();
	EXPECT_EQ(limit.calls_in_window(), 0);
	EXPECT_TRUE(limit.allow());
	EXPECT_EQ(limit.calls_in_window(), 1);
}

// What a pass says of the calls held since the pass before it, as Linux
// prints "N callbacks suppressed": over windows and intervals, across a
// window with none held, and from nothing again after reset().
TEST_F(CxxLimitTest, APassSaysHowManyWereHeldSinceThePassBefore)
{
	per_second_limit per_second(1);
	interval_limit interval(1s);
	const struct {
		int64_t sec;
		int32_t usec;
		bool allowed;
		unsigned long held;  // what held_since_pass() says after the call
	} steps[] = {
	    {100, 0, true, 0}, {100, 1, false, 0}, {100, 2, false, 0}, {100, 999999, false, 0},
	    {101, 0, true, 3}, {102, 0, true, 0},  {102, 1, false, 0}, {103, 5, true, 1},
	};
	for (const auto &step : steps) {
		SCOPED_TRACE(testing::Message() << step.sec << "." << step.usec);
		test_clock::set(step.sec, step.usec);
		EXPECT_EQ(per_second.allow(), step.allowed);
		EXPECT_EQ(per_second.held_since_pass(), step.held);
		EXPECT_EQ(interval.allow(), step.allowed);
		EXPECT_EQ(interval.held_since_pass(), step.held);
	}
	test_clock::set(103, 6);
	EXPECT_FALSE(per_second.allow());
	per_second.reset();
	interval.reset();
	EXPECT_TRUE(per_second.allow());
	EXPECT_EQ(per_second.held_since_pass(), 0u);
	EXPECT_TRUE(interval.allow());
	EXPECT_EQ(interval.held_since_pass(), 0u);
}

#if __cplusplus >= 202002L
// Initialised before any code runs, and ready for use.
TEST_F(CxxLimitTest, ConstinitLimitsNeedNoStartUp)
{
	test_clock::set(100, 0);
	EXPECT_TRUE(constinit_interval.allow());
	EXPECT_FALSE(constinit_interval.allow());
	EXPECT_TRUE(constinit_allowance.allow());
	EXPECT_EQ(constinit_allowance.calls_in_window(), 1);
}
#endif

// As the header says to share one: its owner guards it.
TEST_F(CxxLimitTest, GuardedByItsOwner)
{
	std::mutex lock;
	per_second_limit limit(1);
	test_clock::set(100, 0);
	const auto allow = [&] {
		const std::lock_guard<std::mutex> hold(lock);
		return limit.allow();
	};
	EXPECT_TRUE(allow());
	EXPECT_FALSE(allow());
}

}  // namespace
