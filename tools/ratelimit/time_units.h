// SPDX-License-Identifier: MIT
// Time as the tool counts it: microseconds of the monotonic clock, and the
// conversions to and from the module's record and the system's timespec.
#pragma once

#include <kern_rate/kern_rate.h>

#include <time.h>

#include <cstdint>

namespace ratelimit {

constexpr int64_t kMicrosPerSecond = 1000000;

inline int64_t to_micros(oxelns_timeval t) { return t.tv_sec * kMicrosPerSecond + t.tv_usec; }

inline oxelns_timeval timeval_of_micros(int64_t us)
{
	return {us / kMicrosPerSecond, static_cast<int32_t>(us % kMicrosPerSecond)};
}

inline oxelns_timeval timeval_of(const timespec &t)
{
	return {t.tv_sec, static_cast<int32_t>(t.tv_nsec / 1000)};
}

// The checks' clock under windows of `span` microseconds: one second of it
// is one span of the tool's clock, so that a check's one-second window is
// a window of span.  The identity for a span of one second.  With span
// from kMinSpan to kMaxSpan, the arithmetic fits in 64 bits: readings
// split into whole spans or seconds and a remainder, each scaled alone.
struct WindowScale {
	static constexpr int64_t kMinSpan = 1000;                            // 1 ms
	static constexpr int64_t kMaxSpan = 100 * 86400 * kMicrosPerSecond;  // 100 days

	int64_t span = kMicrosPerSecond;

	// The checks' reading at a reading of the tool's clock, rounded down.
	int64_t to_check(int64_t real) const
	{
		return span == kMicrosPerSecond ? real
		                                : rescale(real, span, kMicrosPerSecond, false);
	}
	// The first reading of the tool's clock at which the checks read `check`.
	int64_t to_real(int64_t check) const
	{
		return span == kMicrosPerSecond ? check
		                                : rescale(check, kMicrosPerSecond, span, true);
	}

private:
	// value * to / from, saturated: whole units of `from` and the rest
	// scaled apart, each product below 2^63 for spans in range.
	static int64_t rescale(int64_t value, int64_t from, int64_t to, bool round_up)
	{
		const int64_t whole = value / from, rest = value % from;
		if (whole > (INT64_MAX - to) / to)
			return INT64_MAX;
		return whole * to + (rest * to + (round_up ? from - 1 : 0)) / from;
	}
};

inline timespec timespec_of_millis(int ms) { return {ms / 1000, (ms % 1000) * 1000000L}; }

}  // namespace ratelimit
