/* SPDX-License-Identifier: MIT */
/*
 * A C host program on the installed package, on the clock a test sets:
 * both checks at readings it chooses, every outcome known.
 */
#include <kern_rate/set_clock.h>

#include <stdio.h>

int main(void)
{
	struct oxelns_timeval last = {0, 0};
	const struct oxelns_timeval second = {1, 0};
	struct oxelns_timeval window = {0, 0};
	int calls = 0;
	int failures = 0;

	oxelns_set_clock((struct oxelns_timeval){100, 0});
	failures += oxelns_ratecheck(&last, &second) != 1;
	oxelns_set_clock_advance(999999);
	failures += oxelns_ratecheck(&last, &second) != 0;
	oxelns_set_clock_advance(1);
	failures += oxelns_ratecheck(&last, &second) != 1;
	failures += oxelns_ppsratecheck(&window, &calls, 1) != 1;
	failures += oxelns_ppsratecheck(&window, &calls, 1) != 0;
	oxelns_set_clock_advance(1000000);
	failures += oxelns_ppsratecheck(&window, &calls, 1) != 1;
	failures += calls != 1 || oxelns_set_clock_reads() != 6;

	printf("set_clock_program: %s\n", failures ? "FAILED" : "ok");
	return failures;
}
