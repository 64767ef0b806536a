/* SPDX-License-Identifier: MIT */
/*
 * Kernel-side code that uses every operation and check of the kernel
 * headers, so that a consumer's strictest warnings see all of their code.
 * Built as C here and as C++ by strict_consumer.cpp; compiled, never run.
 */
#include <sys/time.h>
#include <sys/timevar.h>

int strict_consumer(struct timeval *, int *);

int
strict_consumer(struct timeval *lasttime, int *curpps)
{
	const struct timeval interval = {1, 0};
	struct timeval delta;

	delta = timevalsub(*lasttime, interval);
	return (timevalge(delta, interval) + timevaliszero(delta) +
		ratecheck(lasttime, &interval) +
		ppsratecheck(lasttime, curpps, 5));
}
