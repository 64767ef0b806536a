/* SPDX-License-Identifier: MIT */
/*
 * Host programs' view of the kern_rate module: its prefixed entry points,
 * over a record laid out exactly as the kernel's struct timeval, as both
 * check against <kern_rate/timeval_layout.h>.
 */
#ifndef KERN_RATE_KERN_RATE_H
#define KERN_RATE_KERN_RATE_H

#include <kern_rate/timeval_layout.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds and microseconds; normalised when 0 <= tv_usec < 1000000. */
struct oxelns_timeval {
	int64_t tv_sec;
	int32_t tv_usec;
};

#ifdef __cplusplus
#define OXELNS_STATIC_ASSERT(e, m) static_assert(e, m)
#else
#define OXELNS_STATIC_ASSERT(e, m) _Static_assert(e, m)
#endif
OXELNS_STATIC_ASSERT(KERN_RATE_TIMEVAL_LAYOUT_HOLDS(struct oxelns_timeval, int64_t, int32_t),
                     "oxelns_timeval has the layout of the kernel's struct timeval");
#undef OXELNS_STATIC_ASSERT

/*
 * Nothing here throws.  In C++ the entry points are noexcept, and so must be
 * a clock that a program defines: an exception cannot cross the module.
 */
#ifdef __cplusplus
#define OXELNS_NOEXCEPT noexcept
#else
#define OXELNS_NOEXCEPT
#endif

/*
 * 1 when *lasttime is zero or at least *mininterval has passed since it, and
 * *lasttime then holds this call's reading; otherwise 0, nothing written.
 */
int oxelns_ratecheck(struct oxelns_timeval *lasttime,
                     const struct oxelns_timeval *mininterval) OXELNS_NOEXCEPT;

/*
 * 1 when maxpps is negative or fewer than maxpps calls came in the current
 * one-second window, which a zero stamp or one a whole second old restarts
 * at this reading with *curpps 0; *curpps then counts this call, up to INT_MAX.
 */
int oxelns_ppsratecheck(struct oxelns_timeval *lasttime, int *curpps, int maxpps) OXELNS_NOEXCEPT;

/*
 * The uptime, normalised: the hosted clock library or a test clock defines
 * it.  It must not throw.
 */
void oxelns_getmicrouptime(struct oxelns_timeval *tv) OXELNS_NOEXCEPT;

#undef OXELNS_NOEXCEPT

#ifdef __cplusplus
}
#endif

#endif
