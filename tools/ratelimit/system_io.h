// SPDX-License-Identifier: MIT
// The Io of the running program: the system calls themselves, the coarse
// monotonic clock, and the signals that end it.
#pragma once

#include "io.h"

#include <csignal>

namespace ratelimit {

// How soon, at the most, a call that blocks returns once a stop signal has
// come: from then on a timer interrupts whatever the program waits on.
constexpr long kStopLatencyMillis = 20;

class SystemIo : public Io {
public:
	// Catches SIGINT, SIGTERM and SIGHUP, unless they were ignored when the
	// program started, and SIGCONT, so that a wait after a stop starts
	// afresh.  No call restarts after a signal.
	SystemIo();

	ssize_t read(int fd, void *buffer, size_t size) override;
	ssize_t writev(int fd, const iovec *spans, int count) override;
	int wait(pollfd *fds, nfds_t count, int timeout_ms) override;
	int sleep_until(oxelns_timeval when) override;
	oxelns_timeval now() override;
	// The clock to the microsecond, not to the tick, and sleeps that end as
	// close to their time as the kernel can: for lines that wait for their
	// turn, which must not come late.
	void use_precise_clock();
	int stop_signal() override;
	bool stop_passed_on() override;

	// Opens an input as cat would, but without blocking on a FIFO that has
	// no writer yet: the wait for input does that, and a signal ends it.
	// -1 with errno as open(2) sets it.
	static int open_input(const char *name);

	// Gives each closed standard descriptor /dev/null, so that no file
	// opened later takes its place.
	static void hold_closed_standard_descriptors();
	// Whether a stop signal has come, for code that has no Io at hand.
	static bool stop_requested_now();

	bool take_status_request() override;
	bool take_reopen_request() override;

	// From here on SIGHUP asks for the output to be reopened, unless it was
	// ignored when the program started.
	void reopen_on_hangup();

	// Children its children leave behind become its own, to be reaped as
	// PID 1 reaps them; done before the command starts.
	static void become_subreaper();
	// The command runs as pid: the first stop signal is passed on to it
	// (unless the terminal sent it to both) and stops nothing here, the
	// next ones are passed on and stop the program; once it has ended,
	// every stop signal stops the program.  Every child that ends from
	// then on is reaped.
	void watch_command(pid_t pid);
	// Waits for the command to end, its wait status in *status; false when
	// a stop came first and it has not ended.
	bool wait_command(int *status);
	// Whether the stop signal came while the command still ran: the program
	// then ends by it, whether or not the command ended since.
	bool stopped_while_command_ran();

	// Ends the program by the signal that stopped it, or that ended the
	// command, as its caller expects of a process a signal ends; without a
	// core.  As a PID 1, which no signal of its own ends, 128 + signal.
	[[noreturn]] void end_by_signal(int signal);

private:
	bool precise_clock_ = false;
};

}  // namespace ratelimit
