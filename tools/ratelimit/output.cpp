// SPDX-License-Identifier: MIT
#include "output.h"

#include <cerrno>
#include <cstring>

namespace ratelimit {

bool Output::queue(const char *begin, const char *end, uint64_t lines)
{
	const size_t size = static_cast<size_t>(end - begin);
	if (span_count_ > 0) {
		Span &last = spans_[span_count_ - 1];
		if (last.begin + last.size == begin) {
			last.size += size;
			last.lines += lines;
			return true;
		}
	}
	if (span_count_ == kMaxSpans && !flush())
		return false;
	spans_[span_count_++] = {begin, size, lines};
	return true;
}

// Counts what a span's first bytes complete: all its lines when whole, else
// the newlines among them; returns that count.
uint64_t Output::written(const Span &span, size_t bytes)
{
	if (bytes == 0)
		return 0;
	inside_line_ = span.begin[bytes - 1] != '\n';
	uint64_t lines = 0;
	if (bytes == span.size) {
		lines = span.lines;
	} else {
		for (const char *p = span.begin, *end = span.begin + bytes;
		     (p = static_cast<const char *>(
		          std::memchr(p, '\n', static_cast<size_t>(end - p))));
		     ++p)
			++lines;
	}
	lines_written_ += lines;
	return lines;
}

bool Output::flush()
{
	iovec iov[kMaxSpans];
	int first = 0;
	while (first < span_count_ && !failed()) {
		const int count = span_count_ - first;
		for (int i = 0; i < count; ++i)
			iov[i] = {const_cast<char *>(spans_[first + i].begin),
			          spans_[first + i].size};
		const ssize_t n = io_.writev(fd_, iov, count);
		if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
			if (!await_room())
				break;
			continue;
		}
		if (n <= 0) {
			// Nothing written and no error said: the device is full.
			error_ = n == 0 ? ENOSPC : errno;
			break;
		}
		// Step past what was written, which may end inside a span.
		size_t left = static_cast<size_t>(n);
		while (first < span_count_ && left >= spans_[first].size) {
			written(spans_[first], spans_[first].size);
			left -= spans_[first].size;
			++first;
		}
		if (left > 0) {
			Span &partial = spans_[first];
			partial.lines -= written(partial, left);
			partial.begin += left;
			partial.size -= left;
		}
	}
	span_count_ = 0;
	return !failed();
}

// Once a stop signal has come the output is not waited for: only what it
// takes at once is written.
bool Output::await_room()
{
	pollfd ready = {fd_, POLLOUT, 0};
	if (io_.stop_signal() != 0) {
		if (io_.wait(&ready, 1, 0) == 1)
			return true;
		abandoned_ = true;
		return false;
	}
	if (io_.wait(&ready, 1, -1) < 0 && errno != EINTR) {
		error_ = errno;
		return false;
	}
	return true;
}

bool Output::write(const char *data, size_t size) { return queue(data, data + size, 0) && flush(); }

}  // namespace ratelimit
