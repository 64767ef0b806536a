/* SPDX-License-Identifier: MIT */
// Comparing and printing time values in test assertions.
#pragma once

#include <kern_rate/kern_rate.h>

#include <cstdint>
#include <ostream>

constexpr oxelns_timeval tv(int64_t sec, int32_t usec) { return {sec, usec}; }

inline bool operator==(const oxelns_timeval &a, const oxelns_timeval &b)
{
	return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

inline std::ostream &operator<<(std::ostream &os, const oxelns_timeval &t)
{
	return os << "{" << t.tv_sec << " s, " << t.tv_usec << " us}";
}
