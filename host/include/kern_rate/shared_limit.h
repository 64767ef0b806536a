/* SPDX-License-Identifier: MIT */
/*
 * The shared limits of <kern_rate/shared_limit.hpp> from C: records of a
 * fixed size and alignment that any number of threads may call at once,
 * with the same decisions.  A record is set up once by its init function,
 * before any thread calls it, and is not copied or moved afterwards.
 *
 * Link the compiled part, then the module and a clock: kern_rate::shared_limit
 * in CMake, kern_rate-shared in pkg-config.
 */
#ifndef KERN_RATE_SHARED_LIMIT_H
#define KERN_RATE_SHARED_LIMIT_H

#include <kern_rate/kern_rate.h>

#ifdef __cplusplus
extern "C" {
#define OXELNS_NOEXCEPT noexcept
#else
#define OXELNS_NOEXCEPT
#endif

/* A cache line each for what one processor writes, as the C++ types lay it out. */
#define OXELNS_SHARED_LINE 64

/* At most allowance calls in each one-second window over all threads. */
struct oxelns_shared_per_second {
	__attribute__((aligned(OXELNS_SHARED_LINE))) unsigned char opaque[33 * OXELNS_SHARED_LINE];
};

/* At most one call in each interval, measured from the last that passed. */
struct oxelns_shared_interval {
	__attribute__((aligned(OXELNS_SHARED_LINE))) unsigned char opaque[OXELNS_SHARED_LINE];
};

/* Negative: no limit; 0: none.  Every call counts, passed or not. */
void oxelns_shared_per_second_init(struct oxelns_shared_per_second *limit,
                                   int allowance) OXELNS_NOEXCEPT;
/*
 * The same record over windows of span_usec microseconds, from 1000 (1 ms)
 * to 8640000000000 (100 days), the nearest end outside that; the calls
 * below then count its windows.
 */
void oxelns_shared_window_init(struct oxelns_shared_per_second *limit, int allowance,
                               int64_t span_usec) OXELNS_NOEXCEPT;
/* 1 when the event may go ahead, else 0; one clock reading per attempt. */
int oxelns_shared_per_second_allow(struct oxelns_shared_per_second *limit) OXELNS_NOEXCEPT;
/* The calls counted in the current window, up to INT_MAX. */
int oxelns_shared_per_second_calls(const struct oxelns_shared_per_second *limit) OXELNS_NOEXCEPT;
/* Ends the window: the next call opens a new one. */
void oxelns_shared_per_second_reset(struct oxelns_shared_per_second *limit) OXELNS_NOEXCEPT;

/* The interval as a normalised record. */
void oxelns_shared_interval_init(struct oxelns_shared_interval *limit,
                                 const struct oxelns_timeval *interval) OXELNS_NOEXCEPT;
int oxelns_shared_interval_allow(struct oxelns_shared_interval *limit) OXELNS_NOEXCEPT;
/* Forgets the last call let through: the next one passes. */
void oxelns_shared_interval_reset(struct oxelns_shared_interval *limit) OXELNS_NOEXCEPT;

#undef OXELNS_NOEXCEPT

#ifdef __cplusplus
}
#endif

#endif
