// SPDX-License-Identifier: MIT
// The filter's Io for tests: input arrives in scripted blocks at set times,
// waits move its clock instead of sleeping, and every write is logged with
// the time at which it happened.  Writes can be made to fail, to
// write nothing, to come short, or to find the descriptor not ready.
#pragma once

#include "io.h"
#include "time_units.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

class FakeIo : public ratelimit::Io {
public:
	struct Arrival {
		int64_t sec;
		int32_t usec;
		std::string bytes;
	};
	struct Write {
		int64_t at;  // microseconds
		int fd;
		std::string bytes;
	};

	explicit FakeIo(std::vector<Arrival> arrivals) : arrivals_(arrivals.begin(), arrivals.end())
	{
		if (!arrivals_.empty())
			move_to(micros(arrivals_.front()));
	}

	ssize_t read(int, void *buffer, size_t size) override
	{
		if (read_eagain_ > 0) {
			--read_eagain_;
			errno = read_eagain_ % 2 == 0 ? EAGAIN : EINTR;  // not ready, or a signal
			return -1;
		}
		if (arrivals_.empty())
			return 0;
		Arrival &next = arrivals_.front();
		const size_t n = next.bytes.size() < size ? next.bytes.size() : size;
		std::memcpy(buffer, next.bytes.data(), n);
		next.bytes.erase(0, n);
		if (next.bytes.empty())
			arrivals_.pop_front();
		++reads_;
		if (stop_after_reads_ != 0 && reads_ == stop_after_reads_)
			stop_ = 15;
		return static_cast<ssize_t>(n);
	}

	ssize_t writev(int fd, const iovec *spans, int count) override
	{
		if (write_eagain_ > 0) {
			--write_eagain_;
			errno = EAGAIN;
			return -1;
		}
		if (fd == 1 && output_blocked_) {
			errno = EAGAIN;
			return -1;
		}
		std::string bytes;
		for (int i = 0; i < count; ++i)
			bytes.append(static_cast<const char *>(spans[i].iov_base),
			             spans[i].iov_len);
		if (max_write_ > 0 && bytes.size() > max_write_)
			bytes.resize(max_write_);
		if (fd == 1 && out_room_ >= 0) {
			if (out_room_ == 0) {
				if (write_zero_) {
					// Left from an earlier call: a write of nothing sets none.
					errno = EINTR;
					return 0;
				}
				errno = ENOSPC;
				return -1;
			}
			if (static_cast<ssize_t>(bytes.size()) > out_room_)
				bytes.resize(static_cast<size_t>(out_room_));
			out_room_ -= static_cast<ssize_t>(bytes.size());
		}
		writes_.push_back({now_, fd, bytes});
		return static_cast<ssize_t>(bytes.size());
	}

	int wait(pollfd *fds, nfds_t count, int timeout_ms) override
	{
		if (count != 1)
			std::abort();  // the filter waits on one descriptor at a time
		if ((fds[0].events & POLLOUT) && stop_ != 0)
			output_timeouts_after_stop_.push_back(timeout_ms);
		if (fds[0].events & POLLOUT) {
			if (output_poll_fails_) {
				errno = ENOMEM;
				return -1;
			}
			if (!output_blocked_ || fds[0].fd != 1)
				return 1;
			if (timeout_ms == 0)
				return 0;
			stop_ = 15;  // a stop signal comes while it waits for the output
			errno = EINTR;
			return -1;
		}
		timeouts_.push_back(timeout_ms);
		if (timeouts_.size() == interrupted_wait_) {
			move_to(now_ + interruption_);  // stopped, then continued
			errno = EINTR;
			return -1;
		}
		if (stop_ != 0) {
			errno = EINTR;
			return -1;
		}
		if (arrivals_.empty() || micros(arrivals_.front()) <= now_)
			return 1;
		const int64_t arrival = micros(arrivals_.front());
		if (timeout_ms >= 0 && now_ + int64_t{timeout_ms} * 1000 < arrival) {
			move_to(now_ + int64_t{timeout_ms} * 1000);
			return 0;
		}
		move_to(arrival);
		return 1;
	}

	// A sleep moves the clock to its end, unless a stop has come, or the
	// nth sleep is interrupted.
	int sleep_until(oxelns_timeval when) override
	{
		sleeps_.push_back(ratelimit::to_micros(when));
		if (stop_ == 0 && stop_in_sleep_ == sleeps_.size())
			stop_ = 15;
		if (pass_on_in_sleep_ == sleeps_.size()) {
			passed_on_ = true;  // a stop, gone on to the command
			errno = EINTR;
			return -1;
		}
		if (stop_ != 0) {
			errno = EINTR;
			return -1;
		}
		if (interrupted_sleep_ == sleeps_.size()) {
			move_to(now_ + sleep_interruption_);  // stopped, then continued
			errno = EINTR;
			return -1;
		}
		move_to(ratelimit::to_micros(when));
		return 0;
	}

	oxelns_timeval now() override
	{
		last_reading_ = now_;
		const oxelns_timeval reading = ratelimit::timeval_of_micros(now_);
		now_ += step_;
		return reading;
	}
	// What the last now() returned, in microseconds: the filter's reading.
	int64_t last_reading() const { return last_reading_; }

	int stop_signal() override { return stop_; }
	bool stop_passed_on() override { return passed_on_; }

	// Everything written to fd, in order, and all writes with their times.
	std::string written(int fd) const
	{
		std::string all;
		for (const Write &w : writes_)
			if (w.fd == fd)
				all += w.bytes;
		return all;
	}
	// Both descriptors as one terminal would show them.
	std::string both() const
	{
		std::string all;
		for (const Write &w : writes_)
			all += w.bytes;
		return all;
	}
	const std::vector<Write> &writes() const { return writes_; }
	const std::vector<int> &timeouts() const { return timeouts_; }
	// The timeouts of the waits for the output once a stop signal had come.
	const std::vector<int> &output_timeouts_after_stop() const
	{
		return output_timeouts_after_stop_;
	}
	uint64_t reads() const { return reads_; }
	// Where each sleep was to end.
	const std::vector<int64_t> &sleeps() const { return sleeps_; }
	// A stop signal comes during the nth sleep (from 1), or goes on to the
	// command then.
	void stop_in_sleep(size_t nth) { stop_in_sleep_ = nth; }
	void pass_on_stop_in_sleep(size_t nth) { pass_on_in_sleep_ = nth; }
	// The nth sleep ends early, after the clock has moved on by usec.
	void interrupt_sleep(size_t nth, int64_t usec)
	{
		interrupted_sleep_ = nth;
		sleep_interruption_ = usec;
	}

	// Reads fail that many times, with EAGAIN and EINTR in turn.
	void fail_reads_with_eagain(int times) { read_eagain_ = times; }
	void fail_writes_with_eagain(int times) { write_eagain_ = times; }
	// Standard output never takes a byte; a stop signal comes while it is
	// waited for.
	void block_output() { output_blocked_ = true; }
	// The wait for the output to take more fails.
	void fail_output_poll() { output_poll_fails_ = true; }
	// The nth wait for input (from 1) ends early, after the clock has moved
	// on by usec, as a stop and a SIGCONT end it.
	void interrupt_wait(size_t nth, int64_t usec)
	{
		interrupted_wait_ = nth;
		interruption_ = usec;
	}
	void write_at_most(size_t bytes) { max_write_ = bytes; }
	// Standard output takes this many bytes, then fails (or writes nothing).
	void output_room(ssize_t bytes, bool then_zero = false)
	{
		out_room_ = bytes;
		write_zero_ = then_zero;
	}
	void stop_after_reads(uint64_t reads) { stop_after_reads_ = reads; }
	// The clock moves on by this much after each reading.
	void advance_per_reading(int64_t usec) { step_ = usec; }

private:
	static int64_t micros(const Arrival &a) { return ratelimit::to_micros({a.sec, a.usec}); }
	void move_to(int64_t at) { now_ = at > now_ ? at : now_; }

	std::deque<Arrival> arrivals_;
	std::vector<Write> writes_;
	std::vector<int> timeouts_, output_timeouts_after_stop_;
	std::vector<int64_t> sleeps_;
	size_t stop_in_sleep_ = 0, interrupted_sleep_ = 0, pass_on_in_sleep_ = 0;
	bool passed_on_ = false;
	int64_t sleep_interruption_ = 0;
	int64_t now_ = 0, step_ = 0, interruption_ = 0;
	int64_t last_reading_ = 0;
	size_t interrupted_wait_ = 0;
	bool output_blocked_ = false, output_poll_fails_ = false;
	uint64_t reads_ = 0, stop_after_reads_ = 0;
	int read_eagain_ = 0, write_eagain_ = 0, stop_ = 0;
	size_t max_write_ = 0;
	ssize_t out_room_ = -1;
	bool write_zero_ = false;
};
