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

// Sleeps until the waiting line's turn, or a count's report if that comes
// first, and ticks at each waking and at the turn; a status or a reopening
// asked for is done on the way.  False when a stop ends the wait.  Once a
// stop has gone on to the command, lines wait no more: what it writes as
// it ends is limited as without --wait, so that it ends when it does.
bool wait_for_turn(LineFilter &filter, Io &io, oxelns_timeval *now, Chores *chores)
{
	const int64_t started = to_micros(*now);
	oxelns_timeval turn;
	bool stopped = false;
	filter.waiting(&turn);
	for (;;) {
		if (chores != nullptr)
			chores->run();
		if (io.stop_signal() != 0) {
			stopped = true;
			break;
		}
		if (io.stop_passed_on()) {
			filter.stop_waiting();
			break;
		}
		if (to_micros(*now) >= to_micros(turn)) {
			filter.tick(*now);
			break;
		}
		oxelns_timeval until = turn, deadline;
		if (filter.next_deadline(&deadline) && to_micros(deadline) < to_micros(turn))
			until = deadline;
		io.sleep_until(until);
		*now = io.now();
		if (to_micros(*now) < to_micros(turn))
			filter.tick(*now);
	}
	filter.add_wait(to_micros(*now) - started);
	return !stopped;
}

// Feeds a block; a line that waits for its turn holds back the rest of it,
// and the producer behind it, until then.  False when a stop came first.
bool feed_in_turn(LineFilter &filter, Io &io, const char *data, size_t size, oxelns_timeval *now,
                  Chores *chores)
{
	for (size_t taken = filter.feed(data, size); taken < size;
	     taken += filter.feed(data + taken, size - taken)) {
		if (!wait_for_turn(filter, io, now, chores)) {
			filter.abandon(data + taken, size - taken);
			return false;
		}
	}
	return true;
}

}  // namespace

bool settle_in_turn(LineFilter &filter, Io &io, Chores *chores)
{
	oxelns_timeval now = io.now();
	while (!filter.settle_last_line()) {
		if (!wait_for_turn(filter, io, &now, chores)) {
			filter.abandon("", 0);
			return false;
		}
	}
	return true;
}

ReadStatus pump(LineFilter &filter, Io &io, int in_fd, char *buffer, size_t size, Chores *chores,
                OnWriteError on_write_error)
{
	oxelns_timeval now = io.now();
	for (;;) {
		if (chores != nullptr)
			chores->run();
		if (io.stop_signal() != 0)
			return ReadStatus::stopped;
		if (filter.output_failed() && on_write_error == OnWriteError::stop)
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
		// A request that came with the block (a wait can end with input
		// and a signal both) is taken before the block is written.
		if (chores != nullptr)
			chores->run();
		size_t fed = 0;
		if (chores != nullptr && chores->waiting_for_line_end()) {
			// The line being written ends in this block, and then the
			// output is reopened, so that the line goes whole to one file.
			const void *newline = std::memchr(buffer, '\n', static_cast<size_t>(n));
			if (newline != nullptr) {
				fed = static_cast<size_t>(static_cast<const char *>(newline) -
				                          buffer) +
				      1;
				if (!feed_in_turn(filter, io, buffer, fed, &now, chores))
					return ReadStatus::stopped;
				chores->run();
			}
		}
		if (!feed_in_turn(filter, io, buffer + fed, static_cast<size_t>(n) - fed, &now,
		                  chores))
			return ReadStatus::stopped;
	}
}

}  // namespace ratelimit
