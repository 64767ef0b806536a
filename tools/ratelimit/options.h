/* SPDX-License-Identifier: MIT */
// Parsing ratelimit's numeric operands: strict, whole, and range-checked.
#pragma once

#include <kern_rate/kern_rate.h>

namespace ratelimit {

// A decimal count from 0 to 2147483647, digits only.
bool parse_count(const char *text, int *count);

// Seconds as a decimal with at most six places ("2", "0.25", ".5").
bool parse_seconds(const char *text, oxelns_timeval *interval);

}  // namespace ratelimit
