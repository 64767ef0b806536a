// SPDX-License-Identifier: MIT
// The per-second count check, driven through the test clock.
#include "support/sealed_record.h"
#include "support/test_clock.h"
#include "support/timeval_testing.h"

#include <kern_rate/kern_rate.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// The ends of the int and int64_t ranges, used below to drive the counter into saturation and the
// stamp difference into wrapping.
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int64_t kSecMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kSecMin = std::numeric_limits<int64_t>::min();

// The fixture owns the two records that the check keeps between calls. A test sets them directly,
// makes calls through call_at(), and then reads them back, so a sequence of calls within one test
// shares one stamp and one counter.
class Ppsratecheck : public ::testing::Test {
protected:
	// The clock's state lies outside the fixture, so it is reset here to keep readings and read
	// counts from carrying over between tests.
	void SetUp() override { test_clock::reset(); }

	// Makes one call at a chosen time. The clock is set first because the check takes its time
	// from there and not from an argument.
	int call_at(oxelns_timeval reading, int maxpps)
	{
		test_clock::set(reading.tv_sec, reading.tv_usec);
		return oxelns_ppsratecheck(stamp_.get(), counter_.get(), maxpps);
	}

	SealedRecord<oxelns_timeval> stamp_;
	SealedRecord<int> counter_;
};

// One row is the state before a call, the call's inputs and the state expected after it.
// opens_window says whether the stamp must become the reading or stay as it was.
struct OneCall {
	const char *what;
	oxelns_timeval stamp;
	int counter, maxpps;
	oxelns_timeval reading;
	int passes;
	bool opens_window;
	int counter_after;
};

// Each row sets up its own state, so the rows do not depend on their order. For example, stamp
// 100.000001 and reading 101.0 are 0.999999 s apart: the window stays open, counter 7 is not below
// 5, so the call is held, and the counter still goes to 8.
TEST_F(Ppsratecheck, OneCallDecidesThenCounts)
{
	const OneCall cases[] = {
	    {"zero stamp opens a window, whatever the counter", tv(0, 0), 9, -3, tv(5, 0), 1, true,
	     1},
	    {"0.999999 s later stays in the window", tv(100, 1), 7, 5, tv(101, 0), 0, false, 8},
	    {"exactly 1.0 s later opens a window", tv(100, 0), 7, 5, tv(101, 0), 1, true, 1},
	    {"a new window with no allowance", tv(100, 0), 7, 0, tv(101, 0), 0, true, 1},
	    {"in the window, with a borrow", tv(100, 500000), 2, 5, tv(101, 499999), 1, false, 3},
	    {"1.0 s later, with usec", tv(100, 500000), 2, 5, tv(101, 500000), 1, true, 1},
	    {"long after", tv(100, 0), 7, 5, tv(5000, 0), 1, true, 1},
	    {"an earlier reading never opens a window", tv(100, 0), 7, 5, tv(98, 0), 0, false, 8},
	    {"last call of the allowance", tv(100, 0), 4, 5, tv(100, 1), 1, false, 5},
	    {"allowance spent", tv(100, 0), 5, 5, tv(100, 1), 0, false, 6},
	    {"no allowance", tv(100, 0), 0, 0, tv(100, 1), 0, false, 1},
	    {"a negative counter is below 0", tv(100, 0), -5, 0, tv(100, 1), 1, false, -4},
	    {"the lowest counter is raised too", tv(100, 0), kIntMin, -1, tv(100, 1), 1, false,
	     kIntMin + 1},
	    {"no limit, counter saturated", tv(100, 0), kIntMax, -1, tv(100, 1), 1, false, kIntMax},
	    {"largest allowance, counter saturated", tv(100, 0), kIntMax, kIntMax, tv(100, 1), 0,
	     false, kIntMax},
	    {"largest allowance, counter reaching it", tv(100, 0), kIntMax - 1, kIntMax, tv(100, 1),
	     1, false, kIntMax},
	    {"the lowest allowance means no limit", tv(100, 0), 3, kIntMin, tv(100, 1), 1, false,
	     4},
	    // A corrupted stamp: the difference wraps, and here comes out negative.
	    {"a wrapped difference", tv(kSecMin, 0), 7, 5, tv(0, 5), 0, false, 8},
	    {"a stamp far in the future", tv(kSecMax, 0), 7, 5, tv(1, 0), 0, false, 8},
	};
	for (const OneCall &c : cases) {
		SCOPED_TRACE(c.what);
		// Brings the read count back to zero for each row, which the check for exactly one read at
		// the end of the loop needs.
		test_clock::reset();
		*stamp_.get() = c.stamp;
		*counter_.get() = c.counter;
		// Within a window the stamp must not be written at all.
		if (!c.opens_window)
			stamp_.seal();
		EXPECT_EQ(call_at(c.reading, c.maxpps), c.passes);
		// Must come before the next row, which writes its own stamp into the same record.
		stamp_.unseal();
		EXPECT_EQ(*stamp_.get(), c.opens_window ? c.reading : c.stamp);
		EXPECT_EQ(*counter_.get(), c.counter_after);
		// One reading has to serve both for the decision and for the new stamp; a second read
		// could give the two different times.
		EXPECT_EQ(test_clock::reads(), 1u);
	}
}

struct Step {
	oxelns_timeval reading;
	int passes;
	int counter;
};

TEST_F(Ppsratecheck, FirstMaxppsCallsOfAWindowPass)
{
	*counter_.get() = 0;
	// With an allowance of 3 the counter before each call is 0, 1, 2 and 3, so the fourth call is
	// the first one held.
	const Step steps[] = {
	    {tv(100, 0), 1, 1},
	    {tv(100, 1), 1, 2},
	    {tv(100, 2), 1, 3},
	    {tv(100, 3), 0, 4},
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(::testing::Message() << "reading " << s.reading);
		EXPECT_EQ(call_at(s.reading, 3), s.passes);
		EXPECT_EQ(*counter_.get(), s.counter);
		// The stamp marks the start of the window and not the latest call, so it stays at the
		// first reading.
		EXPECT_EQ(*stamp_.get(), tv(100, 0));
	}
	EXPECT_EQ(test_clock::reads(), 4u);
}

TEST_F(Ppsratecheck, NoAllowanceStillCountsAcrossWindows)
{
	*counter_.get() = 0;
	// Held calls are counted as well. The third reading is exactly 1 s after the first, so the
	// counter starts over at 1 although nothing has passed.
	const Step steps[] = {
	    {tv(100, 0), 0, 1},
	    {tv(100, 1), 0, 2},
	    {tv(101, 0), 0, 1},
	    {tv(101, 2), 0, 2},
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(::testing::Message() << "reading " << s.reading);
		EXPECT_EQ(call_at(s.reading, 0), s.passes);
		EXPECT_EQ(*counter_.get(), s.counter);
	}
	EXPECT_EQ(*stamp_.get(), tv(101, 0));
}

TEST_F(Ppsratecheck, ReadingOfZeroLeavesTheStampZero)
{
	*counter_.get() = 0;
	// A zero stamp opens a window, but storing a reading of zero leaves a stamp that looks unset.
	EXPECT_EQ(call_at(tv(0, 0), 1), 1);
	EXPECT_EQ(*stamp_.get(), tv(0, 0));
	// The stamp is still unset, so the next call opens a window again.
	EXPECT_EQ(call_at(tv(0, 500000), 1), 1);
	EXPECT_EQ(*stamp_.get(), tv(0, 500000));
	EXPECT_EQ(*counter_.get(), 1);
	// The window now starts at 0.5 s; 0.1 s later the counter is 1, which is not below the
	// allowance of 1.
	EXPECT_EQ(call_at(tv(0, 600000), 1), 0);
}

TEST_F(Ppsratecheck, ZeroingTheStampForcesANewWindow)
{
	*counter_.get() = 0;
	EXPECT_EQ(call_at(tv(10, 0), 1), 1);
	EXPECT_EQ(call_at(tv(10, 1), 1), 0);
	*stamp_.get() = tv(0, 0);
	// Only 2 us after the window opened, so it is the zeroed stamp and not elapsed time that lets
	// this call through.
	EXPECT_EQ(call_at(tv(10, 2), 1), 1);
	EXPECT_EQ(*stamp_.get(), tv(10, 2));
	EXPECT_EQ(*counter_.get(), 1);
}

// A long stream with irregular gaps: each window starts at a call at least a
// second after the last window's start, lets its first maxpps calls through,
// and the counter always tells how many calls the window has seen.
TEST_F(Ppsratecheck, LongStreamKeepsTheAccount)
{
	for (int maxpps : {-1, 0, 1, 7, 250}) {
		SCOPED_TRACE(::testing::Message() << "maxpps " << maxpps);
		test_clock::reset();
		*stamp_.get() = tv(0, 0);
		*counter_.get() = 12345;
		// A fixed seed for each maxpps makes a failure repeatable; adding 1000 keeps the seed
		// positive for -1.
		std::mt19937 rng(static_cast<unsigned>(maxpps + 1000));
		// Gaps average 4.5 ms, so a window sees around 222 calls: far more than 7, and close to
		// 250. A gap of 0 repeats the previous reading.
		std::uniform_int_distribution<int64_t> gap_us(0, 9000);

		// Starts well above zero, so that no stored stamp can be mistaken for an unset one.
		int64_t now_us = 50'000'000;
		// A negative start means that no window is open yet, the counterpart of the zero stamp.
		int64_t window_start_us = -1;
		int in_window = 0;
		int calls = 0, passed = 0, held = 0;
		for (; calls < 5000; ++calls) {
			now_us += gap_us(rng);
			const oxelns_timeval reading =
			    tv(now_us / 1000000, static_cast<int32_t>(now_us % 1000000));
			const int result = call_at(reading, maxpps);
			// The expected window is tracked in plain microseconds, apart from the check's own
			// timeval arithmetic.
			if (window_start_us < 0 || now_us - window_start_us >= 1000000) {
				window_start_us = now_us;
				in_window = 0;
			}
			++in_window;
			ASSERT_EQ(*stamp_.get(),
			          tv(window_start_us / 1000000,
			             static_cast<int32_t>(window_start_us % 1000000)));
			ASSERT_EQ(*counter_.get(), in_window);
			// in_window already includes this call, hence <=; the counter as it stood before the
			// call would be compared with <.
			const bool allowed = maxpps < 0 || in_window <= maxpps;
			ASSERT_EQ(result, allowed ? 1 : 0)
			    << "call " << in_window << " of the window";
			(result ? passed : held) += 1;
		}
		EXPECT_EQ(passed + held, calls);
		EXPECT_EQ(test_clock::reads(), static_cast<uint64_t>(calls));
		// Only these two limits fix the total in advance; for the others it depends on where the
		// random gaps place the windows.
		if (maxpps < 0) {
			EXPECT_EQ(passed, calls);
		} else if (maxpps == 0) {
			EXPECT_EQ(passed, 0);
		}
	}
}

TEST_F(Ppsratecheck, CounterStopsAtIntMax)
{
	*stamp_.get() = tv(100, 0);
	*counter_.get() = kIntMax - 2;
	// The counter sticks at the top. If it wrapped to a negative value, it would fall below any
	// non-negative allowance and let calls through again.
	const int expected[] = {kIntMax - 1, kIntMax, kIntMax, kIntMax};
	for (int after : expected) {
		call_at(tv(100, 1), -1);
		EXPECT_EQ(*counter_.get(), after);
	}
	// And a new window still starts it over.
	EXPECT_EQ(call_at(tv(101, 0), 1), 1);
	EXPECT_EQ(*counter_.get(), 1);
}

}  // namespace
