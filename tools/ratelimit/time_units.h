// SPDX-License-Identifier: MIT
// Time as the tool counts it: microseconds of the monotonic clock, and the
// conversions to and from the module's record and the system's timespec.
#pragma once

#include <kern_rate/kern_rate.h>
#include <kern_rate/window_scale.hpp>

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

// The checks' clock under windows of a span: one second of it is one span
// of the tool's clock.
using WindowScale = kern_rate::window_scale;

inline timespec timespec_of_millis(int ms) { return {ms / 1000, (ms % 1000) * 1000000L}; }

}  // namespace ratelimit
