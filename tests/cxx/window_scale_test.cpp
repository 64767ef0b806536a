// SPDX-License-Identifier: MIT
#include <kern_rate/window_scale.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The checks' clock under a window of any span, against exact arithmetic:
// a reading scaled down (rounded down) and a check's reading scaled back
// (rounded up), for spans from the least to the largest and readings from
// zero to where the products would overflow, which saturate.
TEST(WindowScale, ScalesAsExactArithmeticDoes)
{
	using WindowScale = kern_rate::window_scale;
	const auto exact_check = [](int64_t real, int64_t span) {
		return static_cast<int64_t>(static_cast<__int128>(real) * 1000000 / span);
	};
	const auto exact_real = [](int64_t check, int64_t span) {
		const __int128 real = (static_cast<__int128>(check) * span + 999999) / 1000000;
		return real > INT64_MAX ? INT64_MAX : static_cast<int64_t>(real);
	};
	std::vector<int64_t> spans = {WindowScale::min_span,
	                              WindowScale::min_span + 1,
	                              1000003,
	                              2999999,
	                              1000000,
	                              1500000,
	                              86400000000,
	                              WindowScale::max_span - 1,
	                              WindowScale::max_span};
	uint64_t state = 7;
	const auto next = [&state] {
		state = state * 6364136223846793005u + 1442695040888963407u;
		return state >> 11;
	};
	for (int i = 0; i < 40; ++i)
		spans.push_back(
		    WindowScale::min_span +
		    static_cast<int64_t>(next() % static_cast<uint64_t>(WindowScale::max_span)));
	for (const int64_t span : spans) {
		SCOPED_TRACE(span);
		WindowScale scale;
		scale.span = span;
		// Readings where one of the roundings is closest: a remainder of
		// one less than the divisor.
		std::vector<int64_t> readings = {0, 1, span - 1, span, span + 1, 999999, 1000000};
		for (int64_t rest = 0; rest < span && rest < 3000000; ++rest)
			if ((static_cast<__int128>(rest) * 1000000) % span == span - 1) {
				readings.push_back(rest);
				readings.push_back(rest + 7 * span);
				break;
			}
		for (int i = 0; i < 200; ++i)
			readings.push_back(static_cast<int64_t>(next() % (uint64_t{1} << 50)));
		for (const int64_t real : readings)
			EXPECT_EQ(scale.to_check(real), exact_check(real, span)) << real;
		for (const int64_t check : readings)
			EXPECT_EQ(scale.to_real(check), exact_real(check, span)) << check;
		// Spans under a second scale any reading down.  Over a second, the
		// largest readings whose whole seconds scale with room for the rest
		// are exact, and one more second saturates: a margin of one span
		// some 290,000 years from boot.
		if (span <= 1000000) {
			EXPECT_EQ(scale.to_real(INT64_MAX), exact_real(INT64_MAX, span));
			continue;
		}
		const int64_t whole = (INT64_MAX - span) / span;
		for (const int64_t check : {whole * 1000000, whole * 1000000 + 999999})
			EXPECT_EQ(scale.to_real(check), exact_real(check, span)) << check;
		for (const int64_t check : {(whole + 1) * 1000000, INT64_MAX})
			EXPECT_EQ(scale.to_real(check), INT64_MAX) << check;
	}
}

}  // namespace
