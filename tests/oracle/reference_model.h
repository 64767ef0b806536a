/* SPDX-License-Identifier: MIT */
// An independent model of the time operations and both checks, written
// from their meaning rather than from the module's code: normalised values
// are compared and subtracted as whole microseconds in 128-bit arithmetic;
// values out of range follow the field-by-field rules, with each field
// wrapping as two's complement in its width.
#pragma once

#include <kern_rate/kern_rate.h>

namespace model {

oxelns_timeval sub(oxelns_timeval a, oxelns_timeval b);
bool ge(oxelns_timeval a, oxelns_timeval b);
bool iszero(oxelns_timeval a);

// One call of each check at a given clock reading, on the model's records.
int ratecheck(oxelns_timeval *lasttime, const oxelns_timeval *mininterval, oxelns_timeval reading);
int ppsratecheck(oxelns_timeval *lasttime, int *curpps, int maxpps, oxelns_timeval reading);

}  // namespace model
