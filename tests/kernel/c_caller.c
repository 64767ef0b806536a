/* SPDX-License-Identifier: MIT */
/*
 * Kernel code written in C: includes the kernel headers, calls the checks
 * through the archive and supplies the clock itself.  Exits 0 when every
 * call answers as expected.
 */
#include <sys/time.h>
#include <sys/timevar.h>

struct timeval c_caller_now;

void
getmicrouptime(struct timeval *tv)
{
	*tv = c_caller_now;
}

static int
ratecheck_at(struct timeval *lasttime, const struct timeval *mininterval,
    time_t sec, suseconds_t usec)
{
	c_caller_now.tv_sec = sec;
	c_caller_now.tv_usec = usec;
	return (ratecheck(lasttime, mininterval));
}

static int
ppsratecheck_at(struct timeval *lasttime, int *curpps, int maxpps, time_t sec,
    suseconds_t usec)
{
	c_caller_now.tv_sec = sec;
	c_caller_now.tv_usec = usec;
	return (ppsratecheck(lasttime, curpps, maxpps));
}

int
main(void)
{
	struct timeval last = {0, 0};
	const struct timeval interval = {1, 0};
	int failures = 0;

	failures += ratecheck_at(&last, &interval, 10, 0) != 1;
	failures += ratecheck_at(&last, &interval, 10, 999999) != 0;
	failures += ratecheck_at(&last, &interval, 11, 0) != 1;
	failures += last.tv_sec != 11 || last.tv_usec != 0;

	struct timeval window = {0, 0};
	int count = 0;
	failures += ppsratecheck_at(&window, &count, 2, 20, 0) != 1;
	failures += ppsratecheck_at(&window, &count, 2, 20, 1) != 1;
	failures += ppsratecheck_at(&window, &count, 2, 20, 2) != 0;
	failures += count != 3;
	failures += ppsratecheck_at(&window, &count, 2, 21, 0) != 1;
	failures += count != 1 || window.tv_sec != 21;
	return (failures);
}
