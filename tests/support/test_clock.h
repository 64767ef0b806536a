/* SPDX-License-Identifier: MIT */
// A clock the tests set by hand; it stands in for oxelns_getmicrouptime.
#pragma once

#include <cstdint>

namespace test_clock {

// Every read from now on returns this value, until the next set().
void set(int64_t sec, int32_t usec);
// The same, in microseconds (not negative).
void set_micros(int64_t usec);

// After each read the reading moves on by this many microseconds (0 by
// default), so one burst of calls can cross boundaries.
void advance_per_read(int64_t usec);

// Reads since the last reset().
uint64_t reads();

// Back to a reading of 0.0 s that stands still, and no reads.
void reset();

}  // namespace test_clock
