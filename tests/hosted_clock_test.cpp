// SPDX-License-Identifier: MIT
// Smoke test of the hosted clock: readings are normalised and never go back.
#include "support/timeval_testing.h"

#include <kern_rate/kern_rate.h>

#include <gtest/gtest.h>

namespace {

TEST(HostedClock, NormalisedAndMonotonic)
{
	oxelns_timeval previous = tv(-1, -1);
	oxelns_getmicrouptime(&previous);
	for (int i = 0; i < 100000; ++i) {
		oxelns_timeval now = tv(-1, -1);
		oxelns_getmicrouptime(&now);
		ASSERT_GE(now.tv_usec, 0) << now;
		ASSERT_LT(now.tv_usec, 1000000) << now;
		ASSERT_TRUE(now.tv_sec > previous.tv_sec ||
		            (now.tv_sec == previous.tv_sec && now.tv_usec >= previous.tv_usec))
		    << previous << " then " << now;
		previous = now;
	}
	EXPECT_GT(previous.tv_sec, 0) << "an uptime of under a second";
}

}  // namespace
