// SPDX-License-Identifier: MIT
// The time operations: difference, at-least comparison and zero test.
#include "support/timeval_probe.h"
#include "support/timeval_testing.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <cstdint>
#include <limits>

namespace {

// Tables of inputs and expected results run through the kernel-side probes, after a check that
// both sides lay the time record out alike. The limits of both fields are here to pin down
// wrapping and signed comparison.
constexpr int64_t kSecMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kSecMin = std::numeric_limits<int64_t>::min();
constexpr int32_t kUsecMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kUsecMin = std::numeric_limits<int32_t>::min();

struct SubCase {
	const char *what;
	oxelns_timeval a, b, difference;
};

// Each side checks its record at compile time; here the kernel's, as its own
// compiler laid it out, meets the host twin on this target.
TEST(TimevalLayout, KernelRecordMatchesTheHostTwin)
{
	// The probe fills size, alignment and the two offsets in this order, so host and what must
	// list them the same way.
	int kernel[4];
	probe_timeval_layout(kernel);
	const int host[4] = {static_cast<int>(sizeof(oxelns_timeval)),
	                     static_cast<int>(alignof(oxelns_timeval)),
	                     static_cast<int>(offsetof(oxelns_timeval, tv_sec)),
	                     static_cast<int>(offsetof(oxelns_timeval, tv_usec))};
	const char *const what[4] = {"size", "alignment", "offset of tv_sec", "offset of tv_usec"};
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(kernel[i], host[i]) << what[i];
	// tv_usec must follow the 64-bit seconds directly, with no padding between.
	EXPECT_EQ(kernel[3], static_cast<int>(sizeof(int64_t)));
}

TEST(Timevalsub, DifferenceBorrowingAtMostOnce)
{
	// Fields are subtracted separately, and a negative tv_usec then takes one second. For 1.0 s
	// minus 3.5 s that is -2 and -500000, which becomes -3 and 500000. The borrow happens once at
	// most, so -1500000 ends as -500000. In the last row kUsecMax + 1 wraps to kUsecMin, which is
	// negative and so borrows.
	const SubCase cases[] = {
	    {"no borrow", tv(3, 500000), tv(1, 200000), tv(2, 300000)},
	    {"borrow from the seconds", tv(5, 200000), tv(3, 700000), tv(1, 500000)},
	    {"just negative", tv(5, 0), tv(5, 1), tv(-1, 999999)},
	    {"negative keeps usec in range", tv(1, 0), tv(3, 500000), tv(-3, 500000)},
	    {"equal values", tv(7, 250000), tv(7, 250000), tv(0, 0)},
	    {"no carry from an oversized usec", tv(0, 1500000), tv(0, 0), tv(0, 1500000)},
	    {"a single borrow leaves usec negative", tv(0, 0), tv(0, 1500000), tv(-1, -500000)},
	    {"negative usec in a", tv(5, -1), tv(0, 0), tv(4, 999999)},
	    // Out of range, both fields wrap as two's complement.
	    {"seconds wrap on subtraction", tv(kSecMax, 0), tv(-1, 0), tv(kSecMin, 0)},
	    {"seconds wrap on the borrow", tv(kSecMin, 0), tv(0, 1), tv(kSecMax, 999999)},
	    {"usec wraps up, no borrow", tv(0, kUsecMin), tv(0, 1), tv(0, kUsecMax)},
	    {"usec wraps down, then borrows", tv(0, kUsecMax), tv(0, -1),
	     tv(-1, kUsecMin + 1000000)},
	};
	for (const SubCase &c : cases) {
		SCOPED_TRACE(c.what);
		// Starts with a value no case expects, so a probe that leaves either field unwritten
		// fails.
		oxelns_timeval difference = tv(12345, 678);
		probe_timevalsub(&c.a, &c.b, &difference);
		EXPECT_EQ(difference, c.difference) << c.a << " - " << c.b;
	}
}

struct GeCase {
	oxelns_timeval a, b;
	// Compared exactly, so a true result must be 1 and not just nonzero.
	int at_least;
};

TEST(Timevalge, InclusiveFieldByFieldSigned)
{
	// Microseconds count only when the seconds are equal: 0 s with 1500000 us ranks below 1 s.
	// Several pairs appear in both orders, so a swapped comparison shows up.
	const GeCase cases[] = {
	    {tv(1, 0), tv(1, 0), 1},
	    {tv(1, 0), tv(1, 1), 0},
	    {tv(1, 1), tv(1, 0), 1},
	    {tv(2, 0), tv(1, 999999), 1},
	    {tv(1, 999999), tv(2, 0), 0},
	    {tv(-1, 999999), tv(0, 0), 0},
	    {tv(0, 0), tv(-1, 999999), 1},
	    {tv(-5, 0), tv(-6, 999999), 1},
	    // Seconds decide before any normalisation of tv_usec.
	    {tv(1, 0), tv(0, 1500000), 1},
	    {tv(0, 1500000), tv(1, 0), 0},
	    {tv(0, -1), tv(0, 0), 0},
	    {tv(kSecMin, 0), tv(kSecMax, 0), 0},
	    {tv(kSecMax, kUsecMin), tv(kSecMin, kUsecMax), 1},
	    {tv(3, kUsecMax), tv(3, kUsecMin), 1},
	};
	for (const GeCase &c : cases)
		EXPECT_EQ(probe_timevalge(&c.a, &c.b), c.at_least) << c.a << " >= " << c.b;
}

TEST(Timevaliszero, OnlyBothFieldsZero)
{
	// A negative field or a full 1000000 us is not zero, and kSecMin has only its top bit set,
	// which a test of the low bits alone would miss.
	const struct {
		oxelns_timeval a;
		int zero;
	} cases[] = {
	    {tv(0, 0), 1},  {tv(0, 1), 0},       {tv(1, 0), 0},       {tv(0, -1), 0},
	    {tv(-1, 0), 0}, {tv(kSecMin, 0), 0}, {tv(0, 1000000), 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(probe_timevaliszero(&c.a), c.zero) << c.a;
}

}  // namespace
