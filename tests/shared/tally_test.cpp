// SPDX-License-Identifier: MIT
// The counts of settled calls: what one more call does to a stripe, and how
// the record and the stripes add up, at the ends no race reaches in a test:
// INT_MAX, and window numbers that wrap.
#include "tally.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

using kern_rate::detail::calls_in;
using kern_rate::detail::counted_once_more;
using kern_rate::detail::tally;

constexpr std::uint32_t kMax = INT_MAX;

TEST(Tally, OneMoreCallOfAWindow)
{
	struct Case {
		std::uint64_t stripe;
		std::uint32_t window, record_window;
		std::uint64_t after;
	};
	const Case cases[] = {
	    {tally(7, 3), 7, 7, tally(7, 4)},            // same window: one more
	    {tally(7, 3), 7, 8, tally(7, 4)},            // even once the record moved on
	    {tally(7, kMax - 1), 7, 7, tally(7, kMax)},  // reaches INT_MAX
	    {tally(7, kMax), 7, 7, tally(7, kMax)},      // and stays there
	    {tally(6, kMax), 7, 7, tally(7, 1)},         // saturated, then a new window
	    {tally(0, 0), 1, 1, tally(1, 1)},            // a stripe never used
	    {tally(8, 5), 7, 8, tally(8, 5)},            // a later window holds it
	    {tally(5, 5), 7, 8, tally(5, 5)},            // the call's window is over
	    {tally(UINT32_MAX, 9), 0, 0, tally(0, 1)},   // window numbers wrap
	    {tally(0, 9), UINT32_MAX, 0, tally(0, 9)},   // and a wrapped one is later
	    // A stripe untouched for 2^31 windows or more is earlier, not later.
	    {tally(1, 9), 0x80000001u, 0x80000001u, tally(0x80000001u, 1)},
	    {tally(0x80000002u, 9), 1, 1, tally(1, 1)},
	};
	for (const Case &c : cases) {
		int reads = 0;
		const auto record_window = [&] {
			++reads;
			return c.record_window;
		};
		EXPECT_EQ(counted_once_more(c.stripe, c.window, record_window), c.after)
		    << std::hex << "stripe " << c.stripe << ", window " << c.window;
		// The record is read only for a stripe of another window.
		EXPECT_EQ(reads, kern_rate::detail::window_of(c.stripe) == c.window ? 0 : 1);
	}
}

TEST(Tally, CallsOfTheRecordsWindowAddUpAndStopAtIntMax)
{
	const auto plain = [](std::uint64_t word) { return word; };
	const std::vector<std::uint64_t> stripes = {tally(5, 10), tally(4, 1000), tally(5, 2),
	                                            tally(6, 7)};
	EXPECT_EQ(calls_in(tally(5, 3), stripes, plain), 15);
	EXPECT_EQ(calls_in(tally(4, 0), stripes, plain), 1000);
	EXPECT_EQ(calls_in(tally(9, 1), stripes, plain), 1);

	const std::vector<std::uint64_t> full = {tally(5, kMax), tally(5, kMax)};
	EXPECT_EQ(calls_in(tally(5, 1), full, plain), INT_MAX);
	EXPECT_EQ(calls_in(tally(5, kMax), std::vector<std::uint64_t>{}, plain), INT_MAX);
}

}  // namespace
