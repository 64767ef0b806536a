// SPDX-License-Identifier: MIT
#include "stream.h"

#include "time_units.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace ratelimit {

namespace {

// The time left until a deadline, rounded up to milliseconds, as poll takes it.
int timeout_until(oxelns_timeval deadline, oxelns_timeval now)
{
	const int64_t left = to_micros(deadline) - to_micros(now);
	if (left <= 0)
		return 0;
	if (left / 1000 >= INT_MAX)
		return INT_MAX;
	return static_cast<int>((left + 999) / 1000);
}

}  // namespace

ReadStatus pump(LineFilter &filter, Io &io, int in_fd, char *buffer, size_t size, Chores *chores)
{
	oxelns_timeval now = io.now();
	for (;;) {
		if (chores != nullptr)
			chores->run();
		if (io.stop_signal() != 0)
			return ReadStatus::stopped;
		if (filter.output_failed())
			return ReadStatus::write_error;
		// Wait for input, or until the earliest pending count is final.
		int timeout = -1;
		oxelns_timeval deadline;
		if (filter.next_deadline(&deadline))
			timeout = timeout_until(deadline, now);
		pollfd ready = {in_fd, POLLIN, 0};
		const int events = io.wait(&ready, 1, timeout);
		if (events < 0 && errno != EINTR)
			return ReadStatus::read_error;
		// The deadline has come, or a signal or the end of a stop (SIGCONT)
		// ended the wait: the time left is counted afresh.
		if (events <= 0) {
			now = io.now();
			filter.tick(now);
			continue;
		}
		const ssize_t n = io.read(in_fd, buffer, size);
		if (n == 0)
			return ReadStatus::ok;
		if (n < 0) {
			if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
				continue;
			return ReadStatus::read_error;
		}
		// One reading for every line of the block: they arrived together.
		now = io.now();
		filter.tick(now);
		size_t fed = 0;
		if (chores != nullptr && chores->waiting_for_line_end()) {
			// The line being written ends in this block, and then the
			// output is reopened, so that the line goes whole to one file.
			const void *newline = std::memchr(buffer, '\n', static_cast<size_t>(n));
			if (newline != nullptr) {
				fed = static_cast<size_t>(static_cast<const char *>(newline) -
				                          buffer) +
				      1;
				filter.feed(buffer, fed);
				chores->run();
			}
		}
		filter.feed(buffer + fed, static_cast<size_t>(n) - fed);
	}
}

}  // namespace ratelimit
