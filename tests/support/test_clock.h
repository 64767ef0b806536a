// A clock the tests set by hand; it stands in for oxelns_getmicrouptime.
#pragma once

#include <cstdint>

namespace test_clock {

// Every read from now on returns this value, until the next set().
void set(int64_t sec, int32_t usec);

// Reads since the last reset().
uint64_t reads();

// Back to a reading of 0.0 s and no reads.
void reset();

}  // namespace test_clock
