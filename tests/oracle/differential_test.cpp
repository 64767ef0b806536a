// SPDX-License-Identifier: MIT
// The module against the reference model: every combination of boundary
// field values, then long seeded runs on one record around the boundaries.
#include "oracle/oracle.h"
#include "oracle/reference_model.h"
#include "oracle/wide_int.h"
#include "support/test_clock.h"
#include "support/timeval_probe.h"
#include "support/timeval_testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using oracle::Record;

// Tables, laid out by hand.
// clang-format off
const std::vector<int64_t> kSeconds = {
    0, 1, -1, 2, 100, 999999, 1000000, 1500000,
    std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
    std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 1,
    std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1,
};
// Stamps and intervals take these, so parts outside 0 to 999999 reach the module; clock readings
// use the narrower table below.
const std::vector<int32_t> kMicros = {
    0, 1, -1, 499999, 500000, 999999, 1000000, 1500000,
    std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
};
// Clock readings are normalised.
const std::vector<int32_t> kReadingMicros = {0, 1, 499999, 500000, 999999};
// 4, 5 and 6 sit around the allowance of 5, and the values at the maximum reach the point where
// the count can no longer rise.
const std::vector<int> kCounts = {
    0, 1, -1, 4, 5, 6, std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1,
    std::numeric_limits<int>::min(),
};
const std::vector<int> kAllowances = {
    -1, 0, 1, 5, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), -5,
};
// clang-format on

std::vector<oxelns_timeval> values(const std::vector<int32_t> &micros)
{
	std::vector<oxelns_timeval> all;
	for (int64_t sec : kSeconds)
		for (int32_t usec : micros)
			all.push_back({sec, usec});
	return all;
}

// The test clock is shared state, so a reading left by one test is cleared before the next starts.
class Differential : public ::testing::Test {
protected:
	void SetUp() override { test_clock::reset(); }
};

TEST_F(Differential, TimeOperationsOnBoundaryValues)
{
	// 14 seconds times 10 microsecond parts give 140 values, hence 19600 pairs.
	const std::vector<oxelns_timeval> all = values(kMicros);
	uint64_t compared = 0;
	for (const oxelns_timeval &a : all) {
		{
			const bool zero = probe_timevaliszero(&a) != 0;
			ASSERT_EQ(zero, model::iszero(a)) << a;
		}
		for (const oxelns_timeval &b : all) {
			oxelns_timeval difference;
			probe_timevalsub(&a, &b, &difference);
			ASSERT_EQ(difference, model::sub(a, b)) << a << " - " << b;
			ASSERT_EQ(probe_timevalge(&a, &b) != 0, model::ge(a, b))
			    << a << " >= " << b;
			++compared;
		}
	}
	std::printf("time operation pairs: %llu\n", static_cast<unsigned long long>(compared));
}

TEST_F(Differential, RatecheckOnBoundaryValues)
{
	const std::vector<oxelns_timeval> fields = values(kMicros);
	const std::vector<oxelns_timeval> readings = values(kReadingMicros);
	uint64_t calls = 0;
	for (const oxelns_timeval &stamp : fields)
		for (const oxelns_timeval &interval : fields)
			for (const oxelns_timeval &reading : readings) {
				// Fresh records for each combination, as the check writes to both. The counter
				// plays no part in this check but is still compared.
				Record module{stamp, 0}, model{stamp, 0};
				const std::string divergence =
				    oracle::ratecheck(module, model, interval, reading);
				ASSERT_EQ(divergence, "");
				++calls;
			}
	std::printf("ratecheck boundary calls: %llu\n", static_cast<unsigned long long>(calls));
}

TEST_F(Differential, PpsratecheckOnBoundaryValues)
{
	const std::vector<oxelns_timeval> stamps = values(kMicros);
	const std::vector<oxelns_timeval> readings = values(kReadingMicros);
	uint64_t calls = 0;
	for (const oxelns_timeval &stamp : stamps)
		for (int counter : kCounts)
			for (int maxpps : kAllowances)
				for (const oxelns_timeval &reading : readings) {
					Record module{stamp, counter}, model{stamp, counter};
					const std::string divergence =
					    oracle::ppsratecheck(module, model, maxpps, reading);
					ASSERT_EQ(divergence, "");
					++calls;
				}
	std::printf("ppsratecheck boundary calls: %llu\n", static_cast<unsigned long long>(calls));
}

// Readings that creep forward around the one-second and interval
// boundaries, with the odd jump and the odd step back.
class Walk {
public:
	explicit Walk(uint32_t seed) : rng_(seed) {}

	// Half of the draws are short bursts, a quarter step to within 3 us of one second, and an
	// eighth to within 2 us of the last interval drawn, which tries the answer on either side of a
	// limit. The rest are long gaps or steps back.
	oxelns_timeval next()
	{
		const uint32_t kind = rng_() % 16;
		int64_t step;
		if (kind < 8)
			step = pick(0, 2000);  // a burst
		else if (kind < 12)
			step = 1000000 + pick(-3, 3);  // about one second
		else if (kind < 14)
			step = interval_micros_ + pick(-2, 2);  // about one interval
		else if (kind < 15)
			step = pick(1, 5000000000);  // a long quiet spell
		else
			step = -pick(0, 1500000);  // the clock steps back
		// The clamp keeps the remainder below from being negative, which would give an
		// unnormalised reading: 1234567 becomes {1, 234567}, while -1 would become {0, -1}.
		now_ = std::max<int64_t>(0, now_ + step);
		return {now_ / 1000000, static_cast<int32_t>(now_ % 1000000)};
	}

	oxelns_timeval interval()
	{
		// Kept for next(), whose interval-sized steps aim at the limit in force, so a new limit
		// has to be drawn before the reading that goes with it.
		interval_micros_ = pick(0, 3000000);
		return {interval_micros_ / 1000000,
		        static_cast<int32_t>(interval_micros_ % 1000000)};
	}

	int allowance()
	{
		static const int kChoices[] = {-1, 0, 1, 2, 5, 100};
		return kChoices[rng_() % 6];
	}

	bool one_in(uint32_t n) { return rng_() % n == 0; }

private:
	int64_t pick(int64_t lo, int64_t hi)
	{
		// The standard fixes the output of the engine but not of this distribution, so a seed is
		// sure to repeat its walk only with the same standard library.
		return std::uniform_int_distribution<int64_t>(lo, hi)(rng_);
	}

	std::mt19937_64 rng_;
	int64_t now_ = 5000000;
	// Walks that do not call interval(), such as those for ppsratecheck, keep this one-second
	// value.
	int64_t interval_micros_ = 1000000;
};

constexpr int kSeeds = 20;
constexpr int kCallsPerSeed = 50000;

// Walks one record through kCallsPerSeed calls for each seed; `call` makes
// one call at the walk's next reading, taking a new limit when told to.
template <typename Call>
void run_walks(const char *check, Call call)
{
	for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
		Walk walk(seed);
		Record module{{0, 0}, 0}, model{{0, 0}, 0};
		for (int i = 0; i < kCallsPerSeed; ++i) {
			// Zeroes both stamps together, which brings back the pass given to a zero stamp in the
			// middle of a run.
			if (walk.one_in(20000))
				module.stamp = model.stamp = {0, 0};
			// The limit lives in the caller, outside the seed loop, so the first call of a seed
			// must replace it; otherwise the run would depend on the seed before it and could not
			// be repeated alone.
			const bool new_limit = i == 0 || walk.one_in(5000);
			const std::string divergence = call(walk, module, model, new_limit);
			// ASSERT_EQ returns from this function only, which must therefore return void; a
			// divergence also ends the remaining seeds and skips the line printed below.
			ASSERT_EQ(divergence, "") << "seed " << seed << ", call " << i;
		}
	}
	std::printf("%s walk calls: %d\n", check, kSeeds * kCallsPerSeed);
}

TEST_F(Differential, RatecheckOnSeededWalks)
{
	oxelns_timeval interval = {0, 0};
	run_walks("ratecheck", [&](Walk &walk, Record &module, Record &model, bool new_limit) {
		if (new_limit)
			interval = walk.interval();
		return oracle::ratecheck(module, model, interval, walk.next());
	});
}

TEST_F(Differential, PpsratecheckOnSeededWalks)
{
	int maxpps = 0;
	run_walks("ppsratecheck", [&](Walk &walk, Record &module, Record &model, bool new_limit) {
		if (new_limit)
			maxpps = walk.allowance();
		return oracle::ppsratecheck(module, model, maxpps, walk.next());
	});
}

}  // namespace

#ifdef __SIZEOF_INT128__
// Where the compiler has __int128 the model uses it; the two-word stand-in
// that 32-bit targets use instead must agree with it.
TEST(WideInteger, AgreesWithTheBuiltIn)
{
	// The last two come from dividing the 64-bit range by a million: the first times a million
	// still fits in 64 bits, the second goes just past the lower end.
	const int64_t edges[] = {0,
	                         1,
	                         -1,
	                         999999,
	                         -999999,
	                         1000000,
	                         -1000000,
	                         1500000,
	                         INT32_MAX,
	                         INT32_MIN,
	                         INT64_MAX,
	                         INT64_MIN,
	                         INT64_MAX / 1000000,
	                         INT64_MIN / 1000000 - 1};
	for (const int64_t a : edges) {
		for (const int64_t b : edges) {
			const __int128 ref =
			    (__int128{a} * 1000000 + b) - (__int128{b} * 1000000 - a);
			const model::Int128 got =
			    (model::Int128{a} * 1000000 + b) - (model::Int128{b} * 1000000 - a);
			const __int128 q = ref / 1000000, r = ref % 1000000;
			const model::Int128 gq = got / 1000000, gr = got % 1000000;
			// A cast to uint64_t keeps only the low 64 bits; the full-width comparisons further
			// down bring in the upper half.
			EXPECT_EQ(static_cast<uint64_t>(got), static_cast<uint64_t>(ref))
			    << a << " " << b;
			EXPECT_EQ(static_cast<uint64_t>(gq), static_cast<uint64_t>(q))
			    << a << " " << b;
			EXPECT_EQ(static_cast<int64_t>(gr), static_cast<int64_t>(r))
			    << a << " " << b;
			EXPECT_TRUE(gq * 1000000 + gr == got) << a << " " << b;
			EXPECT_EQ(got < model::Int128{0}, ref < 0) << a << " " << b;
			EXPECT_EQ(got >= model::Int128{a}, ref >= a) << a << " " << b;
		}
	}
}
#endif
