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
	static constexpr int64_t kMinSpan = 1000;                          // 1 ms
	static constexpr int64_t kMaxSpan = 100 * 86400 * kMicrosPerSecond;  // 100 days

	int64_t span = kMicrosPerSecond;

	// The checks' reading at a reading of the tool's clock, rounded down.
	int64_t to_check(int64_t real) const
	{
		if (span == kMicrosPerSecond)
			return real;
		const int64_t spans = real / span, rest = real % span;
		if (spans > (INT64_MAX - kMicrosPerSecond) / kMicrosPerSecond)
			return INT64_MAX;
		return spans * kMicrosPerSecond + rest * kMicrosPerSecond / span;
	}
	// The first reading of the tool's clock at which the checks read `check`.
	int64_t to_real(int64_t check) const
	{
		if (span == kMicrosPerSecond)
			return check;
		const int64_t seconds = check / kMicrosPerSecond, rest = check % kMicrosPerSecond;
		if (seconds > (INT64_MAX - span) / span)
			return INT64_MAX;
		return seconds * span + (rest * span + kMicrosPerSecond - 1) / kMicrosPerSecond;
	}
};

inline timespec timespec_of_millis(int ms) { return {ms / 1000, (ms % 1000) * 1000000L}; }

}  // namespace ratelimit
