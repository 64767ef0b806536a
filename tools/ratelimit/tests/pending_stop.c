/* SPDX-License-Identifier: MIT */
/* Runs a program with SIGTERM already pending, blocked until the program
 * unblocks it: a stop that comes before the program has set itself up. */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	sigset_t term;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	sigprocmask(SIG_BLOCK, &term, NULL);
	raise(SIGTERM);
	if (argc > 1)
		execv(argv[1], argv + 1);
	return 127;
}
