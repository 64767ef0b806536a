// SPDX-License-Identifier: MIT
#include "test_clock.h"

#include <kern_rate/kern_rate.h>

namespace {
// Plain globals with no lock or atomics, so the clock must be set and read by one thread at a
// time.
oxelns_timeval reading;
int64_t step_usec;
uint64_t read_count;
}  // namespace

extern "C" void oxelns_getmicrouptime(struct oxelns_timeval *tv) noexcept
{
	*tv = reading;
	++read_count;
	if (step_usec == 0)
		return;
	// Whole seconds carry over so that tv_usec stays below 1000000: from 0.999999 s, a step of 2
	// gives 1000001, hence 1 s and 1 us.
	const int64_t usec = reading.tv_usec + step_usec;
	reading.tv_sec += usec / 1000000;
	reading.tv_usec = static_cast<int32_t>(usec % 1000000);
}

namespace test_clock {

// Leaves the step in force, so reads still move on from the new value.
void set(int64_t sec, int32_t usec) { reading = {sec, usec}; }

void set_micros(int64_t usec) { set(usec / 1000000, static_cast<int32_t>(usec % 1000000)); }

void advance_per_read(int64_t usec) { step_usec = usec; }

uint64_t reads() { return read_count; }

void reset()
{
	reading = {0, 0};
	step_usec = 0;
	read_count = 0;
}

}  // namespace test_clock
