/* SPDX-License-Identifier: MIT */
// The kernel's time operations, reached through a kernel-side probe object.
#pragma once

#include <kern_rate/kern_rate.h>

extern "C" {
void probe_timevalsub(const oxelns_timeval *a, const oxelns_timeval *b, oxelns_timeval *difference);
int probe_timevalge(const oxelns_timeval *a, const oxelns_timeval *b);
int probe_timevaliszero(const oxelns_timeval *a);
// Size, alignment and the offsets of tv_sec and tv_usec of the kernel's record.
void probe_timeval_layout(int layout[4]);
}
