// SPDX-License-Identifier: MIT
// The C interface: each record is storage of the C++ type's size and
// alignment, made into one by placement new, and every call goes to it.
#include <kern_rate/shared_limit.h>
#include <kern_rate/shared_limit.hpp>

#include <algorithm>
#include <chrono>
#include <new>

namespace {

using kern_rate::shared_interval_limit;
using kern_rate::shared_per_second_limit;
using kern_rate::shared_window_limit;

static_assert(sizeof(oxelns_shared_per_second) == sizeof(shared_window_limit) &&
                  alignof(oxelns_shared_per_second) == alignof(shared_window_limit) &&
                  sizeof(shared_per_second_limit) == sizeof(shared_window_limit),
              "the C record is the C++ per-second limit's storage");
static_assert(sizeof(oxelns_shared_interval) == sizeof(shared_interval_limit) &&
                  alignof(oxelns_shared_interval) == alignof(shared_interval_limit),
              "the C record is the C++ interval limit's storage");

// Either init makes the record a window limit, of one second or another span.
shared_window_limit &of(oxelns_shared_per_second *limit)
{
	return *std::launder(reinterpret_cast<shared_window_limit *>(limit->opaque));
}

const shared_window_limit &of(const oxelns_shared_per_second *limit)
{
	return *std::launder(reinterpret_cast<const shared_window_limit *>(limit->opaque));
}

shared_interval_limit &of(oxelns_shared_interval *limit)
{
	return *std::launder(reinterpret_cast<shared_interval_limit *>(limit->opaque));
}

}  // namespace

extern "C" {

void oxelns_shared_per_second_init(oxelns_shared_per_second *limit, int allowance) noexcept
{
	new (limit->opaque) shared_window_limit(allowance, std::chrono::seconds(1));
}

void oxelns_shared_window_init(oxelns_shared_per_second *limit, int allowance,
                               int64_t span_usec) noexcept
{
	// Out of range, the nearest end: C has no precondition to assert.
	const int64_t span = std::clamp(span_usec, kern_rate::window_scale::min_span,
	                                kern_rate::window_scale::max_span);
	new (limit->opaque) shared_window_limit(allowance, std::chrono::microseconds(span));
}

int oxelns_shared_per_second_allow(oxelns_shared_per_second *limit) noexcept
{
	return of(limit).allow() ? 1 : 0;
}

int oxelns_shared_per_second_calls(const oxelns_shared_per_second *limit) noexcept
{
	return of(limit).calls_in_window();
}

void oxelns_shared_per_second_reset(oxelns_shared_per_second *limit) noexcept { of(limit).reset(); }

void oxelns_shared_interval_init(oxelns_shared_interval *limit,
                                 const oxelns_timeval *interval) noexcept
{
	new (limit->opaque) shared_interval_limit(*interval);
}

int oxelns_shared_interval_allow(oxelns_shared_interval *limit) noexcept
{
	return of(limit).allow() ? 1 : 0;
}

void oxelns_shared_interval_reset(oxelns_shared_interval *limit) noexcept { of(limit).reset(); }

}  // extern "C"
