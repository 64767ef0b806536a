// SPDX-License-Identifier: MIT
/*
 * KUnit suite for the kern_rate module, run in kernel context.  The module
 * and the probe of its time operations are linked beside this file and
 * reached by their link names, over this file's own twin of the record, as
 * host code reaches them.  The clock they read is defined here: a test clock
 * that the cases set, or the kernel's coarse clock, chosen per case.
 */
#include <kunit/test.h>
#include <linux/limits.h>
#include <linux/module.h>
#include <linux/timekeeping.h>
#include <linux/types.h>

/* The module's record, as the ABI lays it out: seconds, then microseconds. */
struct kr_timeval {
	s64 tv_sec;
	s32 tv_usec;
};

// C link names carry no types, so the linker would accept a changed signature silently. A change
// to the module or the probe must be repeated here by hand.
int oxelns_ratecheck(struct kr_timeval *lasttime, const struct kr_timeval *mininterval);
int oxelns_ppsratecheck(struct kr_timeval *lasttime, int *curpps, int maxpps);
void oxelns_getmicrouptime(struct kr_timeval *tv);
void probe_timevalsub(const struct kr_timeval *a, const struct kr_timeval *b,
                      struct kr_timeval *difference);
int probe_timevalge(const struct kr_timeval *a, const struct kr_timeval *b);
int probe_timevaliszero(const struct kr_timeval *a);
void probe_timeval_layout(int layout[4]);

/* The clock: the test's reading unless a case asks for the kernel's. */
static bool kr_kernel_clock;
static struct kr_timeval kr_now;
static unsigned long kr_reads;

void oxelns_getmicrouptime(struct kr_timeval *tv)
{
	struct timespec64 ts;

	// Counted ahead of the branch, so reads of either clock show up in the tally.
	kr_reads++;
	if (!kr_kernel_clock) {
		*tv = kr_now;
		return;
	}
	ktime_get_coarse_ts64(&ts);
	tv->tv_sec = ts.tv_sec;
	tv->tv_usec = ts.tv_nsec / NSEC_PER_USEC;
}

// KUnit calls this before each case, so the kernel clock chosen by one case, or a reading left
// behind, does not reach the next.
static int kr_init(struct kunit *test)
{
	kr_kernel_clock = false;
	kr_now = (struct kr_timeval){0, 0};
	kr_reads = 0;
	return 0;
}

// The two records are declared separately and meet only through pointers. If size, alignment or an
// offset differed, the calls in the other cases could read and write the wrong bytes.
static void kr_layout(struct kunit *test)
{
	int layout[4];

	probe_timeval_layout(layout);
	KUNIT_EXPECT_EQ(test, layout[0], (int)sizeof(struct kr_timeval));
	KUNIT_EXPECT_EQ(test, layout[1], (int)__alignof__(struct kr_timeval));
	KUNIT_EXPECT_EQ(test, layout[2], (int)offsetof(struct kr_timeval, tv_sec));
	KUNIT_EXPECT_EQ(test, layout[3], (int)offsetof(struct kr_timeval, tv_usec));
}

#define TV(s, u)                                                                                   \
	{                                                                                          \
		(s), (u)                                                                           \
	}

static void kr_time_operations(struct kunit *test)
{
	// Subtraction borrows at most one second. In the first row 200000 - 700000 is -500000, so a
	// second is borrowed and the result is 1 s and 500000 us. In the sixth, 0 - 1500000 plus one
	// borrow is still -500000. That row also expects 1 from the comparison, because the seconds
	// are compared before the microseconds.
	static const struct {
		struct kr_timeval a, b, difference;
		int ge;
	} cases[] = {
	    {TV(5, 200000), TV(3, 700000), TV(1, 500000), 1}, /* a borrow */
	    {TV(5, 0), TV(5, 1), TV(-1, 999999), 0},          /* negative */
	    {TV(1, 0), TV(1, 0), TV(0, 0), 1},                /* inclusive */
	    {TV(1, 0), TV(1, 1), TV(-1, 999999), 0},
	    {TV(2, 0), TV(1, 999999), TV(0, 1), 1},
	    {TV(1, 0), TV(0, 1500000), TV(0, -500000), 1}, /* one borrow only */
	    {TV(-1, 999999), TV(0, 0), TV(-1, 999999), 0},
	};
	struct kr_timeval d;
	size_t i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		probe_timevalsub(&cases[i].a, &cases[i].b, &d);
		KUNIT_EXPECT_EQ_MSG(test, d.tv_sec, cases[i].difference.tv_sec, "case %zu", i);
		KUNIT_EXPECT_EQ_MSG(test, d.tv_usec, cases[i].difference.tv_usec, "case %zu", i);
		KUNIT_EXPECT_EQ_MSG(test, probe_timevalge(&cases[i].a, &cases[i].b), cases[i].ge,
		                    "case %zu", i);
	}
	KUNIT_EXPECT_TRUE(test, probe_timevaliszero(&(struct kr_timeval)TV(0, 0)));
	KUNIT_EXPECT_FALSE(test, probe_timevaliszero(&(struct kr_timeval)TV(0, 1)));
	KUNIT_EXPECT_FALSE(test, probe_timevaliszero(&(struct kr_timeval)TV(1, 0)));
}

static void kr_ratecheck_cases(struct kunit *test)
{
	// A zero stamp passes whatever the interval, but {0, 1} is not zero: at 3 s it is 2.999999 s
	// old, short of 5 s, and is refused. A reading one microsecond behind the stamp gives {-1,
	// 999999}, which is below a zero interval. In the last row one second passes against {0,
	// 1500000} since the seconds decide first. A refusal leaves the stamp as it was.
	static const struct {
		struct kr_timeval stamp, interval, reading;
		int result;
		struct kr_timeval stamp_after;
	} cases[] = {
	    {TV(0, 0), TV(1000000, 0), TV(7, 250000), 1, TV(7, 250000)},
	    {TV(100, 0), TV(1, 0), TV(100, 999999), 0, TV(100, 0)},
	    {TV(100, 0), TV(1, 0), TV(101, 0), 1, TV(101, 0)},
	    {TV(100, 500000), TV(1, 0), TV(101, 499999), 0, TV(100, 500000)},
	    {TV(100, 500000), TV(1, 0), TV(101, 500000), 1, TV(101, 500000)},
	    {TV(100, 0), TV(2, 0), TV(101, 999999), 0, TV(100, 0)},
	    {TV(100, 0), TV(0, 0), TV(100, 0), 1, TV(100, 0)},
	    {TV(100, 0), TV(0, 0), TV(99, 999999), 0, TV(100, 0)},
	    {TV(0, 1), TV(5, 0), TV(3, 0), 0, TV(0, 1)},
	    {TV(0, 0), TV(5, 0), TV(0, 0), 1, TV(0, 0)},
	    {TV(100, 0), TV(0, 1500000), TV(101, 0), 1, TV(101, 0)},
	};
	struct kr_timeval stamp, interval;
	size_t i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		stamp = cases[i].stamp;
		interval = cases[i].interval;
		kr_now = cases[i].reading;
		kr_reads = 0;
		KUNIT_EXPECT_EQ_MSG(test, oxelns_ratecheck(&stamp, &interval), cases[i].result,
		                    "case %zu", i);
		KUNIT_EXPECT_EQ_MSG(test, stamp.tv_sec, cases[i].stamp_after.tv_sec, "case %zu", i);
		KUNIT_EXPECT_EQ_MSG(test, stamp.tv_usec, cases[i].stamp_after.tv_usec, "case %zu",
		                    i);
		KUNIT_EXPECT_EQ_MSG(test, interval.tv_sec, cases[i].interval.tv_sec, "case %zu", i);
		KUNIT_EXPECT_EQ_MSG(test, interval.tv_usec, cases[i].interval.tv_usec, "case %zu",
		                    i);
		// Exactly one read is required, even for a zero stamp, whose result does not depend on the
		// time.
		KUNIT_EXPECT_EQ_MSG(test, kr_reads, 1UL, "case %zu", i);
	}
}

static void kr_ppsratecheck_cases(struct kunit *test)
{
	// The old count is tested first and then raised, so with an allowance of 5 a count of 7 is
	// refused and becomes 8. After a full second the count restarts: the second row passes and
	// leaves 1, while the third, with allowance 0, is refused yet still moves the stamp and leaves
	// 1. A negative allowance lets the call pass, and a count at INT_MAX stays there instead of
	// overflowing.
	static const struct {
		struct kr_timeval stamp;
		int count, maxpps;
		struct kr_timeval reading;
		int result, count_after;
		struct kr_timeval stamp_after;
	} cases[] = {
	    {TV(100, 1), 7, 5, TV(101, 0), 0, 8, TV(100, 1)},
	    {TV(100, 0), 7, 5, TV(101, 0), 1, 1, TV(101, 0)},
	    {TV(100, 0), 7, 0, TV(101, 0), 0, 1, TV(101, 0)},
	    {TV(100, 500000), 2, 5, TV(101, 499999), 1, 3, TV(100, 500000)},
	    {TV(100, 500000), 2, 5, TV(101, 500000), 1, 1, TV(101, 500000)},
	    {TV(100, 0), 7, 5, TV(98, 0), 0, 8, TV(100, 0)},
	    {TV(0, 0), 9, -3, TV(5, 0), 1, 1, TV(5, 0)},
	    {TV(100, 0), -5, 0, TV(100, 1), 1, -4, TV(100, 0)},
	    {TV(100, 0), INT_MAX, -1, TV(100, 1), 1, INT_MAX, TV(100, 0)},
	    {TV(100, 0), INT_MAX, INT_MAX, TV(100, 1), 0, INT_MAX, TV(100, 0)},
	};
	struct kr_timeval stamp;
	int count;
	size_t i;

	for (i = 0; i < ARRAY_SIZE(cases); i++) {
		stamp = cases[i].stamp;
		count = cases[i].count;
		kr_now = cases[i].reading;
		KUNIT_EXPECT_EQ_MSG(test, oxelns_ppsratecheck(&stamp, &count, cases[i].maxpps),
		                    cases[i].result, "case %zu", i);
		KUNIT_EXPECT_EQ_MSG(test, count, cases[i].count_after, "case %zu", i);
		KUNIT_EXPECT_EQ_MSG(test, stamp.tv_sec, cases[i].stamp_after.tv_sec, "case %zu", i);
		KUNIT_EXPECT_EQ_MSG(test, stamp.tv_usec, cases[i].stamp_after.tv_usec, "case %zu",
		                    i);
	}
}

/* A sequence in one window, then the next: every call counts. */
static void kr_ppsratecheck_windows(struct kunit *test)
{
	// With an allowance of 3 the counts before the first four calls are 0, 1, 2 and 3, so the
	// fourth is refused. The stamp and count carry over from row to row, so the rows depend on
	// their order.
	static const struct {
		struct kr_timeval reading;
		int result, count_after;
	} steps[] = {
	    {TV(100, 0), 1, 1}, {TV(100, 1), 1, 2},      {TV(100, 2), 1, 3},
	    {TV(100, 3), 0, 4}, {TV(100, 999999), 0, 5}, {TV(101, 0), 1, 1},
	};
	struct kr_timeval stamp = TV(0, 0);
	int count = 0;
	size_t i;

	for (i = 0; i < ARRAY_SIZE(steps); i++) {
		kr_now = steps[i].reading;
		KUNIT_EXPECT_EQ_MSG(test, oxelns_ppsratecheck(&stamp, &count, 3), steps[i].result,
		                    "step %zu", i);
		KUNIT_EXPECT_EQ_MSG(test, count, steps[i].count_after, "step %zu", i);
	}
	KUNIT_EXPECT_EQ(test, stamp.tv_sec, 101LL);
}

/*
 * The model: normalised values as whole microseconds.  The lattice keeps
 * the seconds far enough from the 64-bit ends for that to be exact.
 */
static s64 kr_micros(struct kr_timeval t) { return t.tv_sec * USEC_PER_SEC + t.tv_usec; }

static bool kr_zero(struct kr_timeval t) { return t.tv_sec == 0 && t.tv_usec == 0; }

// The largest magnitude, 2^40 s, is about 1.1e18 us, so a difference of two stays near 2.2e18,
// within the s64 limit of about 9.2e18.
static const s64 kr_seconds[] = {
    0, 1, 2, 99, 100, 101, -1, -2, 1LL << 40, -(1LL << 40),
};
// These stay within 0 to 999999 so that ordering by total microseconds matches the module's
// ordering by seconds first; a part such as 1500000 would break that match.
static const s32 kr_micro_parts[] = {0, 1, 499999, 500000, 999998, 999999};
#define KR_VALUES (ARRAY_SIZE(kr_seconds) * ARRAY_SIZE(kr_micro_parts))

// Treats the index as two digits, seconds then microseconds: 17 gives 17 / 6 = 2 and 17 % 6 = 5,
// so {2, 999999}. The index must be below KR_VALUES, which is 10 * 6 = 60.
static struct kr_timeval kr_value(size_t i)
{
	struct kr_timeval t;

	t.tv_sec = kr_seconds[i / ARRAY_SIZE(kr_micro_parts)];
	t.tv_usec = kr_micro_parts[i % ARRAY_SIZE(kr_micro_parts)];
	return t;
}

// Tries 60 * 60 * 60 = 216000 combinations. Mismatches are tallied and checked once at the end, so
// a broken module logs five examples and not thousands of failed expectations.
static void kr_lattice_ratecheck(struct kunit *test)
{
	struct kr_timeval stamp, interval, reading, before;
	unsigned long calls = 0, failures = 0;
	size_t s, i, r;
	int expected, result;

	for (s = 0; s < KR_VALUES; s++)
		for (i = 0; i < KR_VALUES; i++)
			for (r = 0; r < KR_VALUES; r++) {
				before = stamp = kr_value(s);
				// Negative intervals are among the values: with -1 s, a clock that went back from
				// 100 to 99 still passes, as -1 >= -1.
				interval = kr_value(i);
				kr_now = reading = kr_value(r);
				expected =
				    kr_zero(before) ||
				    kr_micros(reading) - kr_micros(before) >= kr_micros(interval);
				result = oxelns_ratecheck(&stamp, &interval);
				calls++;
				if (result == expected &&
				    kr_micros(stamp) == kr_micros(expected ? reading : before))
					continue;
				if (failures++ < 5)
					kunit_err(
					    test,
					    "ratecheck(%lld.%06d, %lld.%06d) at %lld.%06d: %d\n",
					    before.tv_sec, before.tv_usec, interval.tv_sec,
					    interval.tv_usec, reading.tv_sec, reading.tv_usec,
					    result);
			}
	KUNIT_EXPECT_EQ(test, failures, 0UL);
	kunit_info(test, "%lu ratecheck calls against the model\n", calls);
}

// Tries 60 * 60 * 7 * 5 = 126000 combinations, with mismatches tallied as in the ratecheck
// lattice.
static void kr_lattice_ppsratecheck(struct kunit *test)
{
	static const int counts[] = {-5, 0, 1, 4, 5, INT_MAX - 1, INT_MAX};
	static const int allowances[] = {-1, 0, 1, 5, INT_MAX};
	struct kr_timeval stamp, before, reading;
	unsigned long calls = 0, failures = 0;
	size_t s, r, c, a;
	int count, expected_count, result;
	bool window, expected;

	for (s = 0; s < KR_VALUES; s++)
		for (r = 0; r < KR_VALUES; r++)
			for (c = 0; c < ARRAY_SIZE(counts); c++)
				for (a = 0; a < ARRAY_SIZE(allowances); a++) {
					before = stamp = kr_value(s);
					kr_now = reading = kr_value(r);
					count = counts[c];
					window =
					    kr_zero(before) ||
					    kr_micros(reading) - kr_micros(before) >= USEC_PER_SEC;
					// The decision uses the count before this call is added: with allowance 5, a
					// count of 4 passes and becomes 5, while a count of 5 is refused and becomes
					// 6.
					expected_count = window ? 0 : counts[c];
					expected =
					    allowances[a] < 0 || expected_count < allowances[a];
					if (expected_count != INT_MAX)
						expected_count++;
					result = oxelns_ppsratecheck(&stamp, &count, allowances[a]);
					calls++;
					if (result == expected && count == expected_count &&
					    kr_micros(stamp) ==
					        kr_micros(window ? reading : before))
						continue;
					if (failures++ < 5)
						kunit_err(
						    test,
						    "ppsratecheck(%lld.%06d, %d, %d) at %lld.%06d: %d, %d\n",
						    before.tv_sec, before.tv_usec, counts[c],
						    allowances[a], reading.tv_sec, reading.tv_usec,
						    result, count);
				}
	KUNIT_EXPECT_EQ(test, failures, 0UL);
	kunit_info(test, "%lu ppsratecheck calls against the model\n", calls);
}

/* The kernel's own clock: nothing here depends on how fast it runs. */
static void kr_kernel_clock_smoke(struct kunit *test)
{
	const struct kr_timeval day = TV(86400, 0);
	struct kr_timeval stamp = TV(0, 0), window = TV(0, 0);
	int count = 0;

	kr_kernel_clock = true;
	KUNIT_EXPECT_EQ(test, oxelns_ratecheck(&stamp, &day), 1);
	KUNIT_EXPECT_EQ(test, oxelns_ratecheck(&stamp, &day), 0);
	KUNIT_EXPECT_GE(test, stamp.tv_usec, 0);
	KUNIT_EXPECT_LT(test, stamp.tv_usec, 1000000);
	KUNIT_EXPECT_EQ(test, oxelns_ppsratecheck(&window, &count, -1), 1);
	KUNIT_EXPECT_EQ(test, oxelns_ppsratecheck(&window, &count, 0), 0);
	// The window may or may not roll over between the two calls, leaving 1 or 2. The refusal above
	// holds either way, since allowance 0 admits no count from 0 up.
	KUNIT_EXPECT_GE(test, count, 1);
	KUNIT_EXPECT_EQ(test, kr_reads, 4UL);
}

// The empty entry ends the list; KUnit stops there, so new cases go before it.
static struct kunit_case kr_cases[] = {KUNIT_CASE(kr_layout),
                                       KUNIT_CASE(kr_time_operations),
                                       KUNIT_CASE(kr_ratecheck_cases),
                                       KUNIT_CASE(kr_ppsratecheck_cases),
                                       KUNIT_CASE(kr_ppsratecheck_windows),
                                       KUNIT_CASE(kr_lattice_ratecheck),
                                       KUNIT_CASE(kr_lattice_ppsratecheck),
                                       KUNIT_CASE(kr_kernel_clock_smoke),
                                       {}};

static struct kunit_suite kr_suite = {
    .name = "kern_rate",
    .init = kr_init,
    .test_cases = kr_cases,
};
kunit_test_suite(kr_suite);

MODULE_DESCRIPTION("KUnit tests for the kern_rate module");
MODULE_LICENSE("Dual MIT/GPL");
