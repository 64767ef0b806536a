/* SPDX-License-Identifier: MIT */
/*
 * Kernel code that calls ratecheck and nothing else.  Linked with
 * --gc-sections, its image must hold no ppsratecheck.
 */
#include <sys/time.h>
#include <sys/timevar.h>

void
getmicrouptime(struct timeval *tv)
{
	tv->tv_sec = 1;
	tv->tv_usec = 0;
}

int
main(void)
{
	struct timeval last = {0, 0};
	const struct timeval interval = {1, 0};

	return (ratecheck(&last, &interval) != 1);
}
