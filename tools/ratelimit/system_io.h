// SPDX-License-Identifier: MIT
// The Io of the running program: the system calls themselves, the coarse
// monotonic clock, and the signals that end it.
#pragma once

#include "io.h"

#include <csignal>

namespace ratelimit {

class SystemIo : public Io {
public:
	// Catches SIGINT, SIGTERM and SIGHUP, unless they were ignored when the
	// program started, and lets them through only while waiting.
	SystemIo();

	ssize_t read(int fd, void *buffer, size_t size) override;
	ssize_t writev(int fd, const iovec *spans, int count) override;
	int wait(pollfd *fds, nfds_t count, int timeout_ms) override;
	oxelns_timeval now() override;
	int stop_signal() override;

	// Gives each closed standard descriptor /dev/null, so that no file
	// opened later takes its place.
	static void hold_closed_standard_descriptors();

	// Ends the program by the signal that stopped it, as its caller expects
	// of a process a signal ends.
	[[noreturn]] void end_by_signal(int signal);

private:
	sigset_t waiting_mask_;
};

}  // namespace ratelimit
