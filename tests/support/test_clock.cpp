#include "test_clock.h"

#include <kern_rate/kern_rate.h>

namespace {
oxelns_timeval reading;
uint64_t read_count;
}  // namespace

extern "C" void oxelns_getmicrouptime(struct oxelns_timeval *tv)
{
	*tv = reading;
	++read_count;
}

namespace test_clock {

void set(int64_t sec, int32_t usec) { reading = {sec, usec}; }

uint64_t reads() { return read_count; }

void reset()
{
	reading = {0, 0};
	read_count = 0;
}

}  // namespace test_clock
