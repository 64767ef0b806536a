// SPDX-License-Identifier: MIT
// Calls one check on one path many times against a fixed clock, for
// bench/count_instructions.sh to count under callgrind.
//   instruction_driver PATH CALLS
#include <kern_rate/kern_rate.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs one rate check in a tight loop, so that an instruction count reflects one path through it.
// This clock replaces the hosted one and returns the same reading each time, so the starting
// stamp, counter and limit alone choose the path. main maps the path name to those values, and the
// two loop functions work on their own copies of stamp and counter.
extern "C" void oxelns_getmicrouptime(oxelns_timeval *tv) noexcept
{
	tv->tv_sec = 1000000;
	tv->tv_usec = 500000;
}

namespace {

volatile int sink;

const oxelns_timeval kDay = {86400, 0};
const oxelns_timeval kNone = {0, 0};
// Later than the fixed reading, so no window restarts and the counter carries over between calls.
const oxelns_timeval kFuture = {INT64_MAX / 2, 0};

void ratecheck_calls(long calls, oxelns_timeval stamp, const oxelns_timeval &interval, bool rezero)
{
	for (long i = 0; i < calls; ++i) {
		// A passing call writes the reading into the stamp, so it must be cleared before each call
		// to stay on the zero-stamp path.
		if (rezero)
			stamp = {0, 0};
		sink = oxelns_ratecheck(&stamp, &interval);
	}
}

void ppsratecheck_calls(long calls, oxelns_timeval stamp, int counter, int maxpps, bool rezero)
{
	for (long i = 0; i < calls; ++i) {
		if (rezero)
			stamp = {0, 0};
		sink = oxelns_ppsratecheck(&stamp, &counter, maxpps);
	}
}

}  // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fputs("usage: instruction_driver PATH CALLS\n", stderr);
		return 2;
	}
	const char *path = argv[1];
	const long calls = std::atol(argv[2]);
	const oxelns_timeval now = {1000000, 500000};
	// The stamp equals the reading, so zero time has passed: less than a day holds, while an
	// interval of zero passes.
	if (!std::strcmp(path, "ratecheck_hold"))
		ratecheck_calls(calls, now, kDay, false);
	else if (!std::strcmp(path, "ratecheck_pass"))
		ratecheck_calls(calls, now, kNone, false);
	else if (!std::strcmp(path, "ratecheck_zero_stamp"))
		ratecheck_calls(calls, now, kDay, true);
	else if (!std::strcmp(path, "ppsratecheck_hold"))
		ppsratecheck_calls(calls, kFuture, 10, 5, false);
	else if (!std::strcmp(path, "ppsratecheck_pass"))
		ppsratecheck_calls(calls, kFuture, 0, INT_MAX, false);
	else if (!std::strcmp(path, "ppsratecheck_saturated"))
		ppsratecheck_calls(calls, kFuture, INT_MAX, INT_MAX, false);
	else if (!std::strcmp(path, "ppsratecheck_no_limit"))
		ppsratecheck_calls(calls, kFuture, 0, -1, false);
	else if (!std::strcmp(path, "ppsratecheck_new_window"))
		ppsratecheck_calls(calls, kFuture, 7, 5, true);
	else {
		std::fprintf(stderr, "instruction_driver: no path '%s'\n", path);
		return 2;
	}
	return 0;
}
