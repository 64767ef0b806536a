// SPDX-License-Identifier: MIT
// One output file descriptor, written through the Io seam: pieces of lines
// are queued and go out in one vectored write; short writes and EINTR are
// retried, a non-blocking descriptor is waited on, and a write of nothing
// is an error.  Once a stop signal has come, an output that would block is
// abandoned instead.  It counts the lines written in full.
#pragma once

#include "io.h"

#include <cstdint>

namespace ratelimit {

class Output {
public:
	Output(Io &io, int fd) : io_(io), fd_(fd) {}

	// Queues bytes that stay valid until the next flush, in which `lines`
	// lines end (with their newlines, or as the last of the input).
	bool queue(const char *begin, const char *end, uint64_t lines);
	// Writes all that is queued; false once a write has failed or the
	// output was abandoned.
	bool flush();
	// Writes these bytes now, after what is queued.
	bool write(const char *data, size_t size);

	bool failed() const { return error_ != 0 || abandoned_; }
	// The error a write failed with; 0 when it was abandoned instead.
	int error() const { return error_; }
	bool abandoned() const { return abandoned_; }
	uint64_t lines_written() const { return lines_written_; }
	// The last byte written was not a newline.
	bool inside_line() const { return inside_line_; }
	// Another descriptor of the same file has just written a newline.
	void mark_line_ended() { inside_line_ = false; }
	int fd() const { return fd_; }
	// Writes what is queued, then goes on in fd, a file of its own whose
	// lines start afresh; returns the descriptor it wrote to before.
	int reopen(int fd)
	{
		flush();
		const int old = fd_;
		fd_ = fd;
		inside_line_ = false;
		return old;
	}

private:
	struct Span {
		const char *begin;
		size_t size;
		uint64_t lines;  // lines it ends
	};
	uint64_t written(const Span &span, size_t bytes);
	bool await_room();

	Io &io_;
	int fd_;
	int error_ = 0;
	bool abandoned_ = false;
	uint64_t lines_written_ = 0;
	bool inside_line_ = false;
	static constexpr int kMaxSpans = 256;
	Span spans_[kMaxSpans];
	int span_count_ = 0;
};

}  // namespace ratelimit
