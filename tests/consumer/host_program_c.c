/* SPDX-License-Identifier: MIT */
/*
 * A C host program on the installed package: both checks through the
 * hosted clock, on paths that do not depend on how fast it runs.
 */
#include <kern_rate/kern_rate.h>

#include <stdio.h>

int main(void)
{
	struct oxelns_timeval last = {0, 0};
	const struct oxelns_timeval day = {86400, 0};
	struct oxelns_timeval window = {0, 0};
	int calls = 0;
	int failures = 0;

	failures += oxelns_ratecheck(&last, &day) != 1;
	failures += oxelns_ratecheck(&last, &day) != 0;
	failures += oxelns_ppsratecheck(&window, &calls, -1) != 1;
	failures += oxelns_ppsratecheck(&window, &calls, 0) != 0;
	failures += calls < 1;

	printf("host_program_c: %s\n", failures ? "FAILED" : "ok");
	return failures;
}
