// SPDX-License-Identifier: MIT
// The filter behind ratelimit: splits a byte stream into lines, puts each
// line through one rate check (of its key's record, when keyed) and writes
// the lines that pass unchanged.
#pragma once

#include "key.h"
#include "key_table.h"
#include "output.h"
#include "pattern.h"
#include "reports.h"
#include "shared_limits.h"
#include "time_format.h"
#include "time_units.h"
#include "top_keys.h"

#include <kern_rate/kern_rate.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ratelimit {

enum class Mode { per_second, interval };

// Lines whose member matches a pattern are exempt.
struct JsonExemption {
	MemberPath member;
	const Pattern *pattern = nullptr;
};

// Where each line's own time is, and how it is written: the checks then
// read the largest time seen so far instead of the clock.
struct EventTime {
	KeySpec source;  // fields, a regular expression or a member
	TimeFormat format;
	int64_t now_micros = 0;  // the real time at the start: a syslog time's year
	// As given, for the messages that say no time was read.
	std::string option = "--time-field";
	std::string format_name = "auto";
};

// Keys that match a pattern get a limit of their own in place of the
// default: the count and span of -n, or the interval of -i, as the mode is.
struct KeyClass {
	const Pattern *pattern = nullptr;
	int maxpps = 0;
	WindowScale window;
	oxelns_timeval interval = {0, 0};
};

struct Config {
	Mode mode = Mode::per_second;
	int maxpps = 0;                          // per_second: lines let through a window
	WindowScale window;                      // per_second: the window's span
	oxelns_timeval interval = {0, 0};        // interval: least time between passes
	bool quiet = false;                      // no suppression reports
	KeySpec key;                             // a limit per key, when its kind is not none
	const Pattern *exempt = nullptr;         // lines that match pass and are not counted
	std::vector<JsonExemption> exempt_json;  // and lines whose member matches
	std::vector<KeyClass> key_classes;       // the first a new key matches is its limit
	bool key_template = false;               // the key, or the line, as a message template
	size_t max_keys = 100000;                // live keyed records at most
	bool output_is_errors = false;           // stdout and stderr are one open file
	bool top_keys = false;                   // keep the keys with the most lines held back
	const EventTime *event_time = nullptr;   // the lines' own time, not the clock's
	bool wait = false;                       // a line held waits for its turn instead
	int64_t max_wait = -1;                   // microseconds at most, or for ever
	SharedLimits *shared = nullptr;          // the limits, shared with other processes
	SharedFallback shared_fallback = SharedFallback::local;  // when they cannot be reached
};

// One stream of input, however many files it comes from.  An unkeyed line
// is decided by one check when its first byte arrives, so a line of any
// length streams through without being held in memory; a keyed line or one
// that may be exempt once its key is known or its head (kLineHead) read.
// Once the unkeyed limit has held a line at a reading, the lines after it
// at that reading are counted without a call: none of them can pass.
// A count of lines held back is reported once it is final: when the next
// line opens a window or passes, when tick() finds its window or interval
// over, or at the end.
class LineFilter {
public:
	// Whether lines a block's reading is known to hold are counted without a
	// call of the check, and keyed lines wholly in a block decided in one
	// pass; one_per_line shows in tests that this changes nothing.
	enum class Checks { extend_held, one_per_line };
	LineFilter(const Config &config, Output &out, Reporter &reporter,
	           KeyTable::Retention retention = KeyTable::Retention::drop_expired,
	           Checks checks = Checks::extend_held);

	// The tool's clock reads `now` from here on: reports every count final then,
	// and drops records that can no longer change a decision.  On the lines'
	// own time, nothing: their times move the checks' clock.
	void tick(oxelns_timeval now);
	// Filters the next bytes of the stream, at the last tick's reading; all
	// that passes is written before it returns.  Nothing more once the
	// output has failed.  Returns the bytes taken: all of them, but under
	// --wait, where a line its limit holds stops it.  That line waits until
	// a tick at its turn, then the bytes not taken are fed again.
	size_t feed(const char *data, size_t size);
	// Whether a line waits, and for which reading of the tool's clock.
	bool waiting(oxelns_timeval *turn) const;
	// At the end of the stream, the last line, when no newline ended it:
	// false while it waits, and then it is settled again at its turn.
	bool settle_last_line();
	// A stop came while a line waited: it, and the lines of the bytes not
	// taken after it, are read but never passed.
	void abandon(const char *rest, size_t size);
	void add_wait(int64_t micros) { account_.waited += micros; }
	// From here on, a line the limit holds is suppressed, not kept waiting;
	// the one that waits is checked again when it is fed again.
	void stop_waiting()
	{
		config_.wait = false;
		waiting_ = false;
	}
	// When the earliest pending count becomes final; false when none is,
	// and always on the lines' own time, which no timer moves.
	bool next_deadline(oxelns_timeval *when);
	// End of the stream: the last line, and every report still pending.
	// When a stop cut the stream short, a last line whose key or exemption
	// is not yet known is held, not decided on what may not be all of it.
	void finish(bool cut_short = false);

	const Account &account() const { return account_; }
	// With top_keys, the keys with the most lines held back (never those
	// beyond the cap, which share one record), the most first.
	std::vector<TopKeys::Entry> top_keys(size_t n) const { return top_keys_.top(n); }
	bool output_failed() const { return out_.failed(); }

private:
	using Record = KeyTable::Record;
	using Index = KeyTable::Index;

	template <Mode kMode>
	void feed_unkeyed(const char *data, size_t size);
	template <Mode kMode>
	size_t feed_keyed(const char *data, size_t size);
	template <Mode kMode, bool kOneRange>
	const char *feed_whole_lines(const char *line, const char *end);
	template <Mode kMode, class BeforeReport>
	bool admit_key(std::string_view key, BeforeReport before_report);
	template <Mode kMode, class BeforeReport>
	bool admit_key(std::string_view key, const KeyTable::Hashed &hashed,
	               BeforeReport before_report);
	template <Mode kMode>
	bool decide(const char *head, size_t size, bool whole, bool cut);
	bool decide_last(const char *head, size_t size);
	// One class's limit, and the checks' reading on its scale at the last tick.
	struct Limit {
		int maxpps;
		oxelns_timeval interval;
		WindowScale scale;
		int64_t reading;
	};
	template <Mode kMode, class Opened>
	bool admit(Record &record, const Limit &limit, Opened opened);
	KeyTable::Classify classifier() const;
	static std::vector<Limit> limits_of(const Config &config);
	std::vector<KeyTable::Lifetime> lifetimes() const;
	void hold(Record &record, uint64_t lines);
	void pass_now(uint64_t lines);
	bool waits_for_turn(Record &record, int64_t turn);
	template <Mode kMode>
	bool admit_unkeyed();
	int64_t expiry(const Record &record) const;
	uint64_t take_held(Record &record);
	void report_unkeyed();
	void report_key(Index index);
	void advance(int64_t micros);
	bool keyed() const
	{
		return config_.key.kind != KeySpec::Kind::none || config_.key_template;
	}
	bool exemptible() const { return config_.exempt != nullptr || !exempt_members_.empty(); }
	bool exempt(const char *head, size_t size, size_t line_size, bool cut, size_t readable = 0);
	void take_time(std::string_view text);
	// Under shared limits.
	std::optional<std::string_view> shared_key(const char *head, size_t size, bool whole,
	                                           bool cut);
	void plan_block(const char *data, size_t size);
	int shared_decision(const char *head, std::string_view key);
	SharedLimits::Ask ask_of(std::string_view key) const;
	void fall_back();
	int fallback_decision() const;
	void reached();

	Config config_;
	Output &out_;
	Reporter &reporter_;
	Checks checks_;
	KeyFinder keys_;
	Account account_;
	Record unkeyed_ = {};
	std::vector<Limit> limits_;  // [0] the default; then each class's
	bool classed_;               // there is more than the default
	const Limit *clock_limit_;   // the one whose reading the checks' clock holds
	int64_t lifetime_;           // unkeyed: from a stamp to when it can change nothing
	bool needs_records_;         // some key's record can change a decision
	KeyTable table_;
	WindowScale scale_;          // the checks' clock from the tool's
	int64_t check_reading_ = 0;  // the checks' reading at the last tick
	bool held_now_ = false;      // unkeyed: a line was held at that reading
	uint64_t passes_now_ = 0;    // unkeyed: lines that pass at that reading, known
	bool at_line_start_ = true;  // unkeyed: no byte of the current line seen yet
	bool line_passes_ = false;   // the current line's fate, once decided
	bool decided_ = false;       // keyed or exemptible: the current line is decided
	std::string head_;           // an undecided line's first bytes, across blocks
	std::string queued_head_;    // a decided head, queued until the output is flushed
	bool overflow_noticed_ = false;
	TopKeys top_keys_;
	std::vector<std::unique_ptr<JsonKeys>> exempt_members_;  // one for each --exempt-json
	std::string templated_;                                  // the key as a template
	std::optional<KeyFinder> time_text_;  // on the lines' own time: where it is
	std::optional<TimeReader> times_;     // and how it reads
	int64_t event_now_ = 0;               // the largest time seen, from the epoch on
	bool said_no_time_ = false;           // that no line of the first ones had one
	bool said_far_ahead_ = false;         // that a line's time is far ahead
	int64_t event_offset_ = 0;  // the checks' reading of the epoch, on the tool's scale
	int64_t now_ = 0;           // the tool's last reading
	bool waiting_ = false;      // a line waits for its turn, at turn_
	int64_t turn_ = 0;
	// Under shared limits: the lines of this block decided in place, in
	// order, each with its decision; the next one's place; whether the
	// block's limits could not be reached, or were asked; and the block.
	struct Planned {
		const char *head;
		int decision;  // as decision_
	};
	std::vector<Planned> planned_;
	size_t plan_at_ = 0;
	bool block_fell_back_ = false;
	bool block_asked_ = false;
	bool shared_unreachable_ = false;  // since the last fallback
	const char *block_ = nullptr;
	size_t block_size_ = 0;
	int decision_ = -1;  // the current line's: 1 passes, 0 held, -1 the local check's
	KeyTable::Classify classify_;
};

}  // namespace ratelimit
