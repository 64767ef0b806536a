// SPDX-License-Identifier: MIT
// Windows of any span over the test clock, against a plain model of the
// module's rule on the checks' clock, in exact arithmetic: a window opens
// when none is open or the checks have read a second since it opened; a
// call passes while the window's count is below the allowance; every call
// counts, up to INT_MAX.
#include <kern_rate/limit.hpp>

#include "support/test_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kern_rate::window_limit;

static_assert(std::is_trivially_copyable_v<window_limit>);
static_assert(noexcept(std::declval<window_limit &>().allow()));
constexpr window_limit kConstantWindow{20, 10s};
static_assert(kConstantWindow.span_micros() == 10000000);
static_assert(window_limit(1, 1500500ns).span_micros() == 1500, "finer than 1 us is truncated");
static_assert(window_limit(1, std::chrono::duration<double>(0.25)).span_micros() == 250000);

struct Model {
	std::int64_t span;
	int allowance;
	std::int64_t opened = 0;  // the checks' reading; 0 is the module's zero stamp
	int count = 0;
	unsigned long held = 0, held_since_pass = 0;

	bool allow(std::int64_t real)
	{
		const auto check =
		    static_cast<std::int64_t>(static_cast<__int128>(real) * 1000000 / span);
		if (opened == 0 || check - opened >= 1000000) {
			opened = check;
			count = 0;
		}
		const bool pass = allowance < 0 || count < allowance;
		if (count != INT_MAX)
			++count;
		if (pass) {
			held_since_pass = held;
			held = 0;
		} else {
			++held;
		}
		return pass;
	}
};

class WindowLimit : public ::testing::Test {
protected:
	void SetUp() override { test_clock::reset(); }
};

// Readings that walk forward by steps of every size against the span: none,
// a microsecond, a fraction of the span, about one span, many spans.
TEST_F(WindowLimit, DecidesAsTheModuleOnTheChecksClock)
{
	std::vector<std::int64_t> spans = {1000,    1001,    999999,        1000000,
	                                   1000001, 3000000, 10000000,      86400000000,
	                                   7777777, 4321,    8639999999999, 8640000000000};
	std::uint64_t state = 11;
	const auto next = [&state] {
		state = state * 6364136223846793005u + 1442695040888963407u;
		return state >> 11;
	};
	for (const std::int64_t span : spans)
		for (const int allowance : {0, 1, 3, 100, -1}) {
			SCOPED_TRACE(testing::Message()
			             << "span " << span << " allowance " << allowance);
			window_limit limit(allowance, std::chrono::microseconds(span));
			Model model{span, allowance};
			std::int64_t real =
			    1000000 + static_cast<std::int64_t>(next() % 5000000000);
			const std::uint64_t reads = test_clock::reads();
			for (int call = 0; call < 3000; ++call) {
				switch (next() % 6) {
				case 0:
					break;
				case 1:
					real += 1;
					break;
				case 2:
					real += static_cast<std::int64_t>(
					    next() % static_cast<std::uint64_t>(span / 7 + 1));
					break;
				case 3:
					real += span - 1 + static_cast<std::int64_t>(next() % 3);
					break;
				case 4:
					real += static_cast<std::int64_t>(
					    next() % static_cast<std::uint64_t>(span * 3));
					break;
				default:
					real += static_cast<std::int64_t>(next() % 1000);
					break;
				}
				test_clock::set_micros(real);
				const bool expected = model.allow(real);
				ASSERT_EQ(limit.allow(), expected)
				    << "call " << call << " at " << real;
				ASSERT_EQ(limit.calls_in_window(), model.count) << "call " << call;
				if (expected) {
					ASSERT_EQ(limit.held_since_pass(), model.held_since_pass)
					    << "call " << call;
				}
			}
			EXPECT_EQ(test_clock::reads() - reads, 3000u) << "one reading a call";
		}
}

// A window's end on the checks' clock, read on the real one: a span under a
// second ends to the microsecond; a span of 10 s reads the clock in steps
// of 10 us, so a window that opens within a step ends at the step's end.
TEST_F(WindowLimit, EndsWhereTheChecksReadASecondLater)
{
	const struct {
		std::int64_t span, opens, last_held, next_opens;
	} cases[] = {
	    {250000, 100000000, 100249999, 100250000},
	    {1000, 100000000, 100000999, 100001000},
	    {1000000, 100000001, 101000000, 101000001},
	    {10000000, 100000000, 109999999, 110000000},
	    {10000000, 100000005, 109999999, 110000000},
	    // Under a second from the clock's start, the module's stamp is
	    // before its zero.
	    {1000, 1, 1000, 1001},
	    {250000, 500000, 749999, 750000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.span);
		window_limit limit(1, std::chrono::microseconds(c.span));
		test_clock::set_micros(c.opens);
		EXPECT_TRUE(limit.allow());
		test_clock::set_micros(c.last_held);
		EXPECT_FALSE(limit.allow());
		EXPECT_EQ(limit.calls_in_window(), 2);
		test_clock::set_micros(c.next_opens);
		EXPECT_TRUE(limit.allow());
		EXPECT_EQ(limit.held_since_pass(), 1u);
		EXPECT_EQ(limit.calls_in_window(), 1);
		limit.reset();
		EXPECT_EQ(limit.calls_in_window(), 0);
		EXPECT_TRUE(limit.allow()) << "reset ends the window";
	}
}

// In the clock's first second a window, new or reset, opens at the call,
// not at the clock's start; and a new limit has held nothing.
TEST_F(WindowLimit, AWindowOpenedInTheFirstSecondStartsThere)
{
	for (const bool reset : {false, true}) {
		SCOPED_TRACE(reset ? "reset" : "new");
		window_limit limit(1, 1s);
		EXPECT_EQ(limit.held_since_pass(), 0u);
		test_clock::set_micros(reset ? 100000 : 500000);
		if (reset) {
			ASSERT_TRUE(limit.allow());
			limit.reset();
			test_clock::set_micros(500000);
		}
		EXPECT_TRUE(limit.allow());
		test_clock::set_micros(600000);
		EXPECT_FALSE(limit.allow());
		test_clock::set_micros(1200000);
		EXPECT_FALSE(limit.allow()) << "the window opened at 0.5 s";
		test_clock::set_micros(1500000);
		EXPECT_TRUE(limit.allow());
	}
}

// While the clock reads below one step of the checks' clock (10 us for a
// span of 10 s) the checks read 0, the module's "never": every call passes
// there, as the header states; the first reading past it opens a window.
TEST_F(WindowLimit, WhileTheChecksReadZeroEveryCallPasses)
{
	window_limit limit(1, 10s);
	for (std::int64_t micros = 0; micros < 10; ++micros) {
		test_clock::set_micros(micros);
		EXPECT_TRUE(limit.allow()) << micros;
		EXPECT_TRUE(limit.allow()) << micros;
	}
	test_clock::set_micros(10);
	EXPECT_TRUE(limit.allow());
	EXPECT_FALSE(limit.allow());
	test_clock::set_micros(10000009);
	EXPECT_FALSE(limit.allow());
	test_clock::set_micros(10000010);
	EXPECT_TRUE(limit.allow());
}

// Outside 1 ms to 100 days: a debug build stops; a release build takes the
// nearest end.
TEST(WindowLimitDeathTest, SpanOutOfRangeIsTheNearestEnd)
{
#ifdef NDEBUG
	EXPECT_EQ(window_limit(1, 999us).span_micros(), 1000);
	EXPECT_EQ(window_limit(1, 0s).span_micros(), 1000);
	EXPECT_EQ(window_limit(1, std::chrono::hours(24 * 100 + 1)).span_micros(), 8640000000000);
	EXPECT_EQ(window_limit(1, std::chrono::hours::max()).span_micros(), 8640000000000);
#else
	EXPECT_DEATH((void)window_limit(1, 999us), "from 1 ms to 100 days");
	EXPECT_DEATH((void)window_limit(1, std::chrono::hours::max()), "from 1 ms to 100 days");
	EXPECT_DEATH((void)window_limit(1, std::chrono::seconds(100 * 86400 + 1)),
	             "from 1 ms to 100 days");
	EXPECT_EQ(window_limit(1, std::chrono::seconds(100 * 86400)).span_micros(), 8640000000000);
#endif
}

}  // namespace
