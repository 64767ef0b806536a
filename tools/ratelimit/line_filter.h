// SPDX-License-Identifier: MIT
// The filter behind ratelimit: splits a byte stream into lines, puts each
// line through one rate check (of its key's record, when keyed) and writes
// the lines that pass unchanged.
#pragma once

#include "io.h"
#include "key.h"
#include "key_table.h"
#include "output.h"

#include <kern_rate/kern_rate.h>

#include <regex.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ratelimit {

enum class Mode { per_second, interval };

struct Config {
	Mode mode = Mode::per_second;
	int maxpps = 0;                   // per_second: lines let through a window
	oxelns_timeval interval = {0, 0};  // interval: least time between passes
	bool quiet = false;               // no suppression reports
	KeySpec key;                      // a limit per key, when its kind is not none
	const regex_t *exempt = nullptr;  // lines that match pass and are not counted
	size_t max_keys = 100000;         // live keyed records at most
	bool keep_records = false;        // never drop a record (for tests)
	bool output_is_errors = false;    // stdout and stderr are one open file
};

struct Account {
	uint64_t read = 0;
	uint64_t passed = 0;
	uint64_t suppressed = 0;
};

// One stream of input, however many files it comes from.  An unkeyed line
// is decided by one check when its first byte arrives, so a line of any
// length streams through without being held in memory; a keyed line or one
// that may be exempt once its key is known or its head (kLineHead) read.
// A count of lines held back is reported once it is final: when the next
// line opens a window or passes, when tick() finds its window or interval
// over, or at the end.
class LineFilter {
public:
	LineFilter(const Config &config, Output &out, Output &err);

	// Filters the next bytes of the stream; all that passes is written
	// before it returns.  Nothing more once the output has failed.
	void feed(const char *data, size_t size);
	// Reports every count final at `now`, and drops records that can no
	// longer change a decision.
	void tick(oxelns_timeval now);
	// When the earliest pending count becomes final; false when none is.
	bool next_deadline(oxelns_timeval *when);
	// End of the stream: the last line, and every report still pending.
	void finish();
	// "ratelimit: R lines read, P passed, S suppressed", and how many of
	// the passed lines were written in full when the output failed.
	void write_summary();

	const Account &account() const { return account_; }
	bool output_failed() const { return out_.failed(); }

private:
	using Record = KeyTable::Record;
	using Index = KeyTable::Index;
	static constexpr Index kUnkeyed = KeyTable::kFull;  // the one record of an unkeyed limit

	template <Mode kMode>
	void feed_unkeyed(const char *data, size_t size);
	template <Mode kMode>
	bool admit_unkeyed();
	void feed_keyed(const char *data, size_t size);
	bool decide(const char *head, size_t size, bool whole);
	bool admit(Index index);
	Record &record(Index index) { return index == kUnkeyed ? unkeyed_ : table_.record(index); }
	int64_t expiry(const Record &record) const;
	void report(Index index);
	void message(const std::string &text);
	void output_error();

	Config config_;
	Output &out_;
	Output &err_;
	Account account_;
	Record unkeyed_ = {};
	KeyTable table_;
	int64_t lifetime_;           // microseconds from a stamp to when it can change nothing
	bool at_line_start_ = true;  // unkeyed: no byte of the current line seen yet
	bool line_passes_ = false;   // the current line's fate, once decided
	bool decided_ = false;       // keyed or exemptible: the current line is decided
	std::string head_;           // an undecided line's first bytes, across blocks
	std::string queued_head_;    // a decided head, queued until the output is flushed
	std::string key_;            // a key pieced together from several fields
	bool overflow_noticed_ = false;
	bool error_reported_ = false;
};

// Feeds everything readable from in_fd to the filter in large blocks,
// reading the clock once per block, and waking while input is idle when a
// pending count becomes final.  Stops when io.stop_signal() says so.
enum class ReadStatus { ok, read_error, write_error, stopped };
ReadStatus pump(LineFilter &filter, Io &io, int in_fd, char *buffer, size_t size);

// A key as a report shows it: bytes outside printable ASCII, and the
// backslash, as \xHH; cut after 64 bytes, with "...".
std::string printable_key(std::string_view key);

}  // namespace ratelimit
