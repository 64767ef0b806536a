/* SPDX-License-Identifier: MIT */
// The module's archive again, its symbols renamed from oxelns_ to fixed_,
// so that it reads a clock that costs nothing beside the hosted one.
#pragma once

#include <kern_rate/kern_rate.h>

extern "C" {
int fixed_ratecheck(oxelns_timeval *lasttime, const oxelns_timeval *mininterval);
int fixed_ppsratecheck(oxelns_timeval *lasttime, int *curpps, int maxpps);
}
