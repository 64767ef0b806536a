// SPDX-License-Identifier: MIT
// The conversions between the system's timespec, the module's timeval and
// microseconds, at their edges: whole seconds, the last microsecond of one,
// and nanoseconds that round down.
#include "time_units.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using ratelimit::timeval_of;

TEST(RatelimitTimeUnits, ASystemReadingIsItsWholeMicroseconds)
{
	const struct {
		timespec reading;
		int64_t sec;
		int32_t usec;
	} cases[] = {
	    {{0, 0}, 0, 0},
	    {{0, 999}, 0, 0},
	    {{0, 1000}, 0, 1},
	    {{7, 999999999}, 7, 999999},
	    {{86400, 500000}, 86400, 500},
	};
	for (const auto &c : cases) {
		const oxelns_timeval tv = timeval_of(c.reading);
		EXPECT_EQ(tv.tv_sec, c.sec) << c.reading.tv_nsec;
		EXPECT_EQ(tv.tv_usec, c.usec) << c.reading.tv_nsec;
	}
}

TEST(RatelimitTimeUnits, MicrosecondsAndTimevalsRoundTrip)
{
	for (const int64_t us : {int64_t{0}, int64_t{1}, int64_t{999999}, int64_t{1000000},
	                         int64_t{8640000000000}, INT64_MAX}) {
		const oxelns_timeval tv = ratelimit::timeval_of_micros(us);
		EXPECT_LT(tv.tv_usec, 1000000);
		EXPECT_EQ(ratelimit::to_micros(tv), us);
	}
	const timespec wait = ratelimit::timespec_of_millis(2500);
	EXPECT_EQ(wait.tv_sec, 2);
	EXPECT_EQ(wait.tv_nsec, 500000000);
}

}  // namespace
