// SPDX-License-Identifier: MIT
// The system calls ratelimit's filter makes, behind one seam that tests
// replace: reading, writing, waiting, the clock and the stop signal.
#pragma once

#include <kern_rate/kern_rate.h>

#include <poll.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace ratelimit {

class Io {
public:
	virtual ~Io() = default;
	virtual ssize_t read(int fd, void *buffer, size_t size) = 0;
	virtual ssize_t writev(int fd, const iovec *spans, int count) = 0;
	// As poll(2); the signals that stop the program get through only here.
	virtual int wait(pollfd *fds, nfds_t count, int timeout_ms) = 0;
	// Sleeps until the monotonic clock reads `when`: 0, or -1 with EINTR when
	// a signal that stops the program or asks for something ends it sooner.
	virtual int sleep_until(oxelns_timeval when) = 0;
	// The monotonic clock: the time the checks and the reports go by.
	virtual oxelns_timeval now() = 0;
	// The signal that asked the program to stop, or 0.
	virtual int stop_signal() = 0;
	// Whether the status was asked for (SIGUSR1), or the output's reopening
	// (SIGHUP with -o), since the last look; each look takes the request.
	virtual bool take_status_request() { return false; }
	// Whether a stop signal has gone on to the command the program runs,
	// which then ends as it chooses.
	virtual bool stop_passed_on() { return false; }
	virtual bool take_reopen_request() { return false; }
};

}  // namespace ratelimit
