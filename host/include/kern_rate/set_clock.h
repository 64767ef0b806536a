/* SPDX-License-Identifier: MIT */
/*
 * A clock that a test sets: link it instead of the hosted clock, and the
 * checks and the limits read what the test says, from any thread, so that a
 * program's use of them can be driven as the project's own tests drive it.
 * kern_rate::set_clock in CMake, kern_rate-set-clock in pkg-config.
 */
#ifndef KERN_RATE_SET_CLOCK_H
#define KERN_RATE_SET_CLOCK_H

#include <kern_rate/kern_rate.h>

#ifdef __cplusplus
extern "C" {
#define OXELNS_NOEXCEPT noexcept
#else
#define OXELNS_NOEXCEPT
#endif

/* Every read from now on returns this reading, normalised, until the next
 * call: it starts at 0.0 s. */
void oxelns_set_clock(struct oxelns_timeval reading) OXELNS_NOEXCEPT;

/* Moves the reading on by usec microseconds (which may be negative, for a
 * test of a clock that goes back). */
void oxelns_set_clock_advance(int64_t usec) OXELNS_NOEXCEPT;

/* How many times the clock was read since the program started. */
uint64_t oxelns_set_clock_reads(void) OXELNS_NOEXCEPT;

#undef OXELNS_NOEXCEPT

#ifdef __cplusplus
}
#endif

#endif
