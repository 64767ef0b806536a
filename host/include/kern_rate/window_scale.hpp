// SPDX-License-Identifier: MIT
// Windows of any span from the module's one-second window: a clock for the
// checks on which one second is one span of the real clock.  The window
// limits and the ratelimit tool both decide on it, so that a span means
// the same to each, to the microsecond.  Header only, C++17.
#ifndef KERN_RATE_WINDOW_SCALE_HPP
#define KERN_RATE_WINDOW_SCALE_HPP

#if __cplusplus < 201703L
#error "<kern_rate/window_scale.hpp> needs C++17 or later: compile with -std=c++17"
#endif

#include <cstdint>

namespace kern_rate {

// Readings in microseconds.  The checks' reading is the real one scaled by
// one second over the span, rounded down; the identity for a span of one
// second.  With spans from min_span to max_span the arithmetic fits in 64
// bits: a reading is split into whole units and a rest, each scaled alone,
// and a result past INT64_MAX saturates.
struct window_scale {
	static constexpr std::int64_t micros_per_second = 1000000;
	static constexpr std::int64_t min_span = 1000;                             // 1 ms
	static constexpr std::int64_t max_span = 100 * 86400 * micros_per_second;  // 100 days

	std::int64_t span = micros_per_second;

	// The checks' reading at a real reading, rounded down.
	constexpr std::int64_t to_check(std::int64_t real) const noexcept
	{
		return span == micros_per_second ? real
		                                 : rescale(real, span, micros_per_second, false);
	}
	// The first real reading at which the checks read `check`.
	constexpr std::int64_t to_real(std::int64_t check) const noexcept
	{
		return span == micros_per_second ? check
		                                 : rescale(check, micros_per_second, span, true);
	}

private:
	// value * to / from, saturated: whole units of `from` and the rest
	// scaled apart, each product below 2^63 for spans in range.
	static constexpr std::int64_t rescale(std::int64_t value, std::int64_t from,
	                                      std::int64_t to, bool round_up) noexcept
	{
		const std::int64_t whole = value / from, rest = value % from;
		if (whole > (INT64_MAX - to) / to)
			return INT64_MAX;
		return whole * to + (rest * to + (round_up ? from - 1 : 0)) / from;
	}
};

}  // namespace kern_rate

#endif
