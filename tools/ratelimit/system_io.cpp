// SPDX-License-Identifier: MIT
#include "system_io.h"

#include "time_units.h"

#include <fcntl.h>

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

volatile sig_atomic_t stop_requested;

extern "C" void request_stop(int signal) { stop_requested = signal; }

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

namespace ratelimit {

SystemIo::SystemIo()
{
	sigset_t blocked;
	sigemptyset(&blocked);
	for (const int signal : kStopSignals) {
		struct sigaction current;
		sigaction(signal, nullptr, &current);
		if (current.sa_handler == SIG_IGN)
			continue;  // as a shell leaves it for a background job
		struct sigaction action = {};
		action.sa_handler = request_stop;
		sigemptyset(&action.sa_mask);
		action.sa_flags = 0;  // no SA_RESTART: a wait that a signal ends returns
		sigaction(signal, &action, nullptr);
		sigaddset(&blocked, signal);
	}
	// Blocked except inside wait(), so that a signal cannot slip in between
	// the check of the flag and the wait.
	sigprocmask(SIG_BLOCK, &blocked, &waiting_mask_);
	for (const int signal : kStopSignals)
		sigdelset(&waiting_mask_, signal);
}

ssize_t SystemIo::read(int fd, void *buffer, size_t size) { return ::read(fd, buffer, size); }

ssize_t SystemIo::writev(int fd, const iovec *spans, int count)
{
	return ::writev(fd, spans, count);
}

int SystemIo::wait(pollfd *fds, nfds_t count, int timeout_ms)
{
	timespec timeout, *limit = nullptr;
	if (timeout_ms >= 0) {
		timeout = timespec_of_millis(timeout_ms);
		limit = &timeout;
	}
	return ppoll(fds, count, limit, &waiting_mask_);
}

// The cheapest monotonic uptime: the coarse clock, from the vDSO.
oxelns_timeval SystemIo::now()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
	return timeval_of(now);
}

// Each closed one gets /dev/null, opened the other way round, so that using
// it fails with "Bad file descriptor", as using it closed would.
void SystemIo::hold_closed_standard_descriptors()
{
	for (int fd = 0; fd <= 2; ++fd) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
		if (held != fd)
			std::_Exit(1);
	}
}

int SystemIo::stop_signal() { return stop_requested; }

void SystemIo::end_by_signal(int signal)
{
	::signal(signal, SIG_DFL);
	sigset_t only;
	sigemptyset(&only);
	sigaddset(&only, signal);
	sigprocmask(SIG_UNBLOCK, &only, nullptr);
	raise(signal);
	std::_Exit(128 + signal);  // not reached
}

}  // namespace ratelimit
