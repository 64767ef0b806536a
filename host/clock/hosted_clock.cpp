// SPDX-License-Identifier: MIT
// The kernel's uptime clock on a hosted system.  A rate check reads it on
// every event, so it takes the cheapest monotonic source there is: the
// coarse monotonic clock, which the vDSO answers from a value the kernel
// updates once per tick, with no syscall and no hardware counter read.
#include <kern_rate/kern_rate.h>

#include <time.h>

extern "C" void oxelns_getmicrouptime(struct oxelns_timeval *tv) noexcept
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
	tv->tv_sec = now.tv_sec;
	tv->tv_usec = static_cast<int32_t>(now.tv_nsec / 1000);
}
