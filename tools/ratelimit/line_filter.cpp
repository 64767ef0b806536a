// SPDX-License-Identifier: MIT
#include "line_filter.h"

#include "newline_scanner.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ratelimit {

namespace {

// Writes all of a message, retrying short writes; false on failure.
bool write_all(int fd, const char *data, size_t size)
{
	while (size > 0) {
		const ssize_t n = write(fd, data, size);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		data += n;
		size -= static_cast<size_t>(n);
	}
	return true;
}

void write_message(int fd, const char *text, int length)
{
	if (length > 0)
		write_all(fd, text, static_cast<size_t>(length));
}

}  // namespace

LineFilter::LineFilter(const Config &config, int out_fd, int err_fd)
    : config_(config), out_fd_(out_fd), err_fd_(err_fd)
{
}

// One check for the line that starts now; reports a count that has just
// become final before the line itself goes out.
template <Mode kMode>
inline bool LineFilter::admit()
{
	++account_.read;
	bool passes;
	bool count_final;
	if (kMode == Mode::per_second) {
		passes = oxelns_ppsratecheck(&lasttime_, &curpps_, config_.maxpps) != 0;
		// The counter is back at 1 exactly when this line opened a window.
		count_final = curpps_ == 1;
	} else {
		passes = oxelns_ratecheck(&lasttime_, &config_.interval) != 0;
		count_final = passes;
	}
	if (count_final && held_since_report_ > 0)
		report_suppressed();
	if (passes) {
		++account_.passed;
	} else {
		++account_.suppressed;
		++held_since_report_;
	}
	return passes;
}

void LineFilter::report_suppressed()
{
	const uint64_t count = held_since_report_;
	held_since_report_ = 0;
	if (config_.quiet)
		return;
	// Lines already passed come first, so both streams read in order.
	if (!flush())
		return;
	char text[64];
	const int length = std::snprintf(text, sizeof text, "ratelimit: %llu line%s suppressed\n",
	                                 static_cast<unsigned long long>(count),
	                                 count == 1 ? "" : "s");
	write_message(err_fd_, text, length);
}

bool LineFilter::queue(const char *begin, const char *end)
{
	if (span_count_ > 0) {
		iovec &last = spans_[span_count_ - 1];
		if (static_cast<const char *>(last.iov_base) + last.iov_len == begin) {
			last.iov_len += static_cast<size_t>(end - begin);
			return true;
		}
	}
	if (span_count_ == kMaxSpans && !flush())
		return false;
	spans_[span_count_++] = {const_cast<char *>(begin), static_cast<size_t>(end - begin)};
	return true;
}

bool LineFilter::flush()
{
	iovec *span = spans_;
	int count = span_count_;
	span_count_ = 0;
	while (count > 0 && !failed_) {
		ssize_t n = writev(out_fd_, span, count);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			failed_ = true;
			char text[128];
			write_message(err_fd_, text,
			              std::snprintf(text, sizeof text, "ratelimit: write error: %s\n",
			                            std::strerror(errno)));
			break;
		}
		// Step past what was written, which may end inside a span.
		while (count > 0 && static_cast<size_t>(n) >= span->iov_len) {
			n -= static_cast<ssize_t>(span->iov_len);
			++span;
			--count;
		}
		if (count > 0) {
			span->iov_base = static_cast<char *>(span->iov_base) + n;
			span->iov_len -= static_cast<size_t>(n);
		}
	}
	return !failed_;
}

bool LineFilter::feed(const char *data, size_t size)
{
	if (failed_)
		return false;
	// One loop for each mode keeps the choice out of the per-line path.
	return config_.mode == Mode::per_second ? feed_lines<Mode::per_second>(data, size)
	                                         : feed_lines<Mode::interval>(data, size);
}

template <Mode kMode>
bool LineFilter::feed_lines(const char *data, size_t size)
{
	const char *const end = data + size;
	const char *line = data;
	// A line begun in an earlier block was decided there.
	bool decided = !at_line_start_;
	bool passes = line_passes_;
	NewlineScanner newlines(data, size);
	for (const char *newline; (newline = newlines.next()) != nullptr;) {
		if (!decided)
			passes = admit<kMode>();
		// A report flushes output, which may fail.
		if (failed_ || (passes && !queue(line, newline + 1)))
			return false;
		line = newline + 1;
		decided = false;
	}
	// A line still open at the end of the block is decided as it begins.
	if (line < end) {
		if (!decided)
			passes = admit<kMode>();
		if (failed_ || (passes && !queue(line, end)))
			return false;
		decided = true;
	}
	at_line_start_ = !decided;
	line_passes_ = passes;
	return flush();
}

bool LineFilter::finish()
{
	if (!flush())
		return false;
	if (held_since_report_ > 0)
		report_suppressed();
	return !failed_;
}

void LineFilter::write_summary()
{
	char text[128];
	write_message(err_fd_, text,
	              std::snprintf(text, sizeof text,
	                            "ratelimit: %llu lines read, %llu passed, %llu suppressed\n",
	                            static_cast<unsigned long long>(account_.read),
	                            static_cast<unsigned long long>(account_.passed),
	                            static_cast<unsigned long long>(account_.suppressed)));
}

ReadStatus filter_fd(LineFilter &filter, int in_fd, char *buffer, size_t size)
{
	for (;;) {
		const ssize_t n = read(in_fd, buffer, size);
		if (n == 0)
			return ReadStatus::ok;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return ReadStatus::read_error;
		}
		if (!filter.feed(buffer, static_cast<size_t>(n)))
			return ReadStatus::write_error;
	}
}

}  // namespace ratelimit
