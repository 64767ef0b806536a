// SPDX-License-Identifier: MIT
// The minimum-interval check, driven through the test clock.
#include "support/sealed_record.h"
#include "support/test_clock.h"
#include "support/timeval_testing.h"

#include <kern_rate/kern_rate.h>

#include <gtest/gtest.h>

namespace {

// The fixture owns the stamp, which the check updates, and the interval, which it only reads. Both
// outlive a single call, so a test can make a sequence of calls against the same stamp and change
// either record in between.
class Ratecheck : public ::testing::Test {
protected:
	void SetUp() override { test_clock::reset(); }

	// The interval is sealed for every call: the check must never write it.
	int call_at(oxelns_timeval reading)
	{
		interval_.seal();
		test_clock::set(reading.tv_sec, reading.tv_usec);
		const int result = oxelns_ratecheck(stamp_.get(), interval_.get());
		interval_.unseal();
		return result;
	}

	SealedRecord<oxelns_timeval> stamp_;
	SealedRecord<oxelns_timeval> interval_;
};

// One call with its starting stamp and interval. No separate stamp is listed for afterwards, since
// passes settles it: the reading after a pass, the old stamp otherwise.
struct OneCall {
	const char *what;
	oxelns_timeval stamp, interval, reading;
	int passes;
};

// The last rows use unusual values. A difference of {1, 0} passes an interval of {0, 1500000}
// because seconds are compared first, and a difference of {-1, 0} passes an interval of {-2, 0}
// because it is the larger of the two.
TEST_F(Ratecheck, OneCallPassesOrHolds)
{
	const oxelns_timeval day = tv(86400, 0);
	const OneCall cases[] = {
	    {"zero stamp passes any interval", tv(0, 0), day, tv(7, 250000), 1},
	    {"just short of the interval", tv(100, 0), tv(1, 0), tv(100, 999999), 0},
	    {"exactly the interval", tv(100, 0), tv(1, 0), tv(101, 0), 1},
	    {"past the interval", tv(100, 0), tv(1, 0), tv(105, 3), 1},
	    {"short, with a borrow", tv(100, 500000), tv(1, 0), tv(101, 499999), 0},
	    {"exact, with usec", tv(100, 500000), tv(1, 0), tv(101, 500000), 1},
	    {"short of a longer interval", tv(100, 0), tv(2, 0), tv(101, 999999), 0},
	    {"zero interval, same reading", tv(100, 0), tv(0, 0), tv(100, 0), 1},
	    {"zero interval, earlier reading", tv(100, 0), tv(0, 0), tv(99, 999999), 0},
	    {"a stamp of 1 us is not zero", tv(0, 1), tv(5, 0), tv(3, 0), 0},
	    {"seconds decide over an oversized interval usec", tv(100, 0), tv(0, 1500000),
	     tv(101, 0), 1},
	    {"earlier reading against a lower interval", tv(100, 0), tv(-2, 0), tv(99, 0), 1},
	    {"earlier reading against a zero interval", tv(100, 0), tv(0, 0), tv(98, 0), 0},
	};
	for (const OneCall &c : cases) {
		SCOPED_TRACE(c.what);
		// Clears the read count, so that each row can expect exactly one read.
		test_clock::reset();
		*stamp_.get() = c.stamp;
		*interval_.get() = c.interval;
		// A call that holds back must not write the stamp either.
		if (!c.passes)
			stamp_.seal();
		EXPECT_EQ(call_at(c.reading), c.passes);
		// Lifted before the next row stores its own stamp in the same record.
		stamp_.unseal();
		EXPECT_EQ(*stamp_.get(), c.passes ? c.reading : c.stamp);
		EXPECT_EQ(*interval_.get(), c.interval);
		EXPECT_EQ(test_clock::reads(), 1u);
	}
}

TEST_F(Ratecheck, IntervalCountsFromTheLastPass)
{
	// Held calls leave the stamp alone, so frequent calls cannot postpone the next pass. At
	// 12.499999 only 0.999999 s have gone by since the pass at 11.5; one microsecond later the
	// call passes.
	const struct {
		oxelns_timeval reading;
		int passes;
		oxelns_timeval stamp;
	} steps[] = {
	    {tv(10, 0), 1, tv(10, 0)},
	    {tv(10, 900000), 0, tv(10, 0)},
	    // 0.6 s after the last call, but 1.5 s after the last pass.
	    {tv(11, 500000), 1, tv(11, 500000)},
	    {tv(12, 499999), 0, tv(11, 500000)},
	    {tv(12, 500000), 1, tv(12, 500000)},
	    {tv(20, 0), 1, tv(20, 0)},
	};
	*interval_.get() = tv(1, 0);
	uint64_t calls = 0;
	for (const auto &s : steps) {
		SCOPED_TRACE(::testing::Message() << "reading " << s.reading);
		EXPECT_EQ(call_at(s.reading), s.passes);
		EXPECT_EQ(*stamp_.get(), s.stamp);
		// Held calls read the clock once as well, so the count rises by one at each step.
		EXPECT_EQ(test_clock::reads(), ++calls);
	}
}

TEST_F(Ratecheck, PassAtZeroReadingLeavesTheStampZero)
{
	*interval_.get() = tv(10, 0);
	// The pass stores the reading, but a reading of zero leaves the stamp looking unset.
	EXPECT_EQ(call_at(tv(0, 0)), 1);
	EXPECT_EQ(*stamp_.get(), tv(0, 0));
	// Still unset, so the next call passes however soon it comes.
	EXPECT_EQ(call_at(tv(0, 1)), 1);
	EXPECT_EQ(*stamp_.get(), tv(0, 1));
	// The stamp is now 1 us, which counts as set, so the 10 s interval applies and 1 us is too
	// soon.
	EXPECT_EQ(call_at(tv(0, 2)), 0);
}

TEST_F(Ratecheck, ZeroingTheStampRestartsTheLimit)
{
	*interval_.get() = tv(60, 0);
	EXPECT_EQ(call_at(tv(5, 0)), 1);
	EXPECT_EQ(call_at(tv(6, 0)), 0);
	*stamp_.get() = tv(0, 0);
	// Just 2 s into a 60 s interval, this passes because of the zeroed stamp alone.
	EXPECT_EQ(call_at(tv(7, 0)), 1);
	EXPECT_EQ(*stamp_.get(), tv(7, 0));
}

}  // namespace
