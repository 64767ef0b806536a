/* SPDX-License-Identifier: MIT */
// The filter behind ratelimit: splits a byte stream into lines, puts each
// line through one rate check and writes the lines that pass unchanged.
#pragma once

#include <kern_rate/kern_rate.h>

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace ratelimit {

enum class Mode { per_second, interval };

struct Config {
	Mode mode = Mode::per_second;
	int maxpps = 0;                   // per_second: lines let through a window
	oxelns_timeval interval = {0, 0};  // interval: least time between passes
	bool quiet = false;               // no suppression reports
};

struct Account {
	uint64_t read = 0;
	uint64_t passed = 0;
	uint64_t suppressed = 0;
};

// One stream of input, however many files it comes from.  A line's fate is
// decided by one check when its first byte arrives, so a line of any length
// streams through without being held in memory.  Passing lines go out as
// spans of the caller's buffer, all written before feed() returns.
class LineFilter {
public:
	LineFilter(const Config &config, int out_fd, int err_fd);

	// Filters the next bytes of the stream.  False once a write has failed;
	// the failure is reported on err_fd and the filter takes no more input.
	bool feed(const char *data, size_t size);

	// End of the stream: reports what is still held back.
	bool finish();

	// Writes "ratelimit: R lines read, P passed, S suppressed".
	void write_summary();

	const Account &account() const { return account_; }
	bool failed() const { return failed_; }

private:
	template <Mode kMode>
	bool feed_lines(const char *data, size_t size);
	template <Mode kMode>
	bool admit();
	void report_suppressed();
	bool queue(const char *begin, const char *end);
	bool flush();

	Config config_;
	int out_fd_;
	int err_fd_;
	oxelns_timeval lasttime_ = {0, 0};
	int curpps_ = 0;
	uint64_t held_since_report_ = 0;
	bool at_line_start_ = true;
	bool line_passes_ = false;
	bool failed_ = false;
	Account account_;

	static constexpr int kMaxSpans = 256;
	iovec spans_[kMaxSpans];
	int span_count_ = 0;
};

// Feeds everything readable from in_fd to the filter in large blocks.
enum class ReadStatus { ok, read_error, write_error };
ReadStatus filter_fd(LineFilter &filter, int in_fd, char *buffer, size_t size);

}  // namespace ratelimit
