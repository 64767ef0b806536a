/* SPDX-License-Identifier: MIT */
/*
 * A C host program on the installed package: the shared limits through
 * their C interface, called by threads at once, on paths that do not
 * depend on how fast the clock runs.
 */
#include <kern_rate/shared_limit.h>

#include <pthread.h>
#include <stdio.h>

static struct oxelns_shared_per_second none;
static struct oxelns_shared_per_second ten_a_day;
static struct oxelns_shared_interval daily;
static int passed[4];

static void *calls(void *arg)
{
	int *mine = arg;
	for (int i = 0; i < 1000; ++i)
		*mine += oxelns_shared_per_second_allow(&none) +
		         oxelns_shared_interval_allow(&daily) +
		         oxelns_shared_per_second_allow(&ten_a_day);
	return NULL;
}

int main(void)
{
	const struct oxelns_timeval day = {86400, 0};
	pthread_t threads[4];
	int total = 0;
	int failures = 0;

	oxelns_shared_per_second_init(&none, 0);
	oxelns_shared_window_init(&ten_a_day, 10, 86400000000);
	oxelns_shared_interval_init(&daily, &day);
	for (int t = 0; t < 4; ++t)
		failures += pthread_create(&threads[t], NULL, calls, &passed[t]) != 0;
	for (int t = 0; t < 4; ++t)
		failures += pthread_join(threads[t], NULL) != 0;
	for (int t = 0; t < 4; ++t)
		total += passed[t];
	/* One pass in a day, ten of the other, none ever; every call counted
	 * unless a window of a second ended while the threads ran. */
	const int counted = oxelns_shared_per_second_calls(&none);
	failures += total != 11 || counted < 1 || counted > 4000;
	failures += oxelns_shared_per_second_calls(&ten_a_day) != 4000;
	oxelns_shared_per_second_reset(&none);
	failures += oxelns_shared_per_second_calls(&none) != 0;
	oxelns_shared_interval_reset(&daily);
	failures += oxelns_shared_interval_allow(&daily) != 1;

	printf("shared_limit_program_c: %s\n", failures ? "FAILED" : "ok");
	return failures;
}
