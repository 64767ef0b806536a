// SPDX-License-Identifier: MIT
#include "fixed_clock.h"

// A reading in the middle of a long uptime; the checks only ever see it.
extern "C" void fixed_getmicrouptime(oxelns_timeval *tv)
{
	tv->tv_sec = 1000000;
	tv->tv_usec = 500000;
}
