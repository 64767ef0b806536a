// SPDX-License-Identifier: MIT
// Every line ratelimit writes on standard error, worded here and nowhere
// else: the reports of lines held back, the notice of the key cap, the
// summary, and the write, file and usage errors.
#pragma once

#include "output.h"
#include "top_keys.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ratelimit {

struct Account {
	uint64_t read = 0;
	uint64_t passed = 0;
	uint64_t suppressed = 0;
	// Of those suppressed, a last line cut short by a stop whose key or
	// exemption was not yet known: held, since no decision was.
	uint64_t cut = 0;
	// Under --wait: lines read but not yet passed when a stop came, and the
	// time spent waiting, in microseconds.
	bool waits = false;
	uint64_t unpassed = 0;
	int64_t waited = 0;
	// On the lines' own time: the lines without one, and the first time read
	// and the last the clock reached, in microseconds since the epoch.
	bool event_time = false;
	uint64_t untimed = 0;
	bool timed = false;
	int64_t first_time = 0;
	int64_t last_time = 0;
	// Under shared limits: the blocks asked for, and those the local limit
	// decided because the shared ones could not be reached.
	bool shared = false;
	uint64_t shared_blocks = 0;
	uint64_t fell_back = 0;
	const char *fallback = "the local limit";  // what the lines went by then
};

// A key as a report shows it: bytes outside printable ASCII, and the
// backslash, as \xHH; cut after 64 bytes, with "...".
std::string printable_key(std::string_view key);
// The same, cut after `most` bytes.
std::string printable_text(std::string_view text, size_t most);

// An option's value in a message: always in '...', with the bytes a terminal
// would act on as escapes in $'...', as coreutils quotes one.
std::string quoted_value(std::string_view value);

// A file name as coreutils shows one in a message: as it is, unless it holds
// a control or non-ASCII byte; then printable runs go in '...' and the rest
// as escapes in $'...', as a shell reads them back.
std::string quoted_name(std::string_view name);

// What a usage error is about.  The subject is the value given, unless said
// otherwise; the detail and the reason, what more the message names.
enum class Usage {
	missing_argument,     // subject: the long option, or the letter
	invalid_option,       // subject: the letter
	unexpected_argument,  // subject: the long option
	ambiguous_option,     // subject: the option; detail: the possibilities
	unrecognized_option,  // subject: the option
	invalid_regex,        // subject: the option; detail: the pattern; and the reason
	invalid_per_second,
	invalid_limit,  // detail: why
	interval_negative,
	interval_too_fine,
	interval_too_large,
	interval_malformed,
	interval_unit_alone,  // detail: the span meant, quoted
	invalid_fields,
	invalid_separator,
	invalid_max_keys,
	per_second_and_interval,
	no_limit,
	fields_and_regex,
	separator_without_fields,
	key_regex_twice,
	invalid_groups,
	groups_without_regex,
	group_beyond_regex,  // detail: how many groups the expression has
	invalid_member,
	json_and_other_key,
	ignore_case_without_pattern,
	file_and_command,  // subject: the first operand
	no_command,
	invalid_exempt_json,  // subject: the value
	time_sources,         // more than one of --time-field, --time-json, --time-regex
	invalid_time_format,  // detail: why
	format_without_time,
	invalid_key_class,
	key_class_without_key,
	too_many_key_classes,
	max_wait_negative,
	invalid_max_wait,
	max_wait_without_wait,
	wait_on_event_time,
	wait_for_ever,
	redis_option_without_redis,
	redis_on_event_time,
	redis_and_wait,
	redis_password_in_url,
	invalid_redis_url,  // subject: the URL
	invalid_redis_timeout,
	invalid_redis_fallback,
	built_without_redis,
};

// "ratelimit: PROBLEM" and where to find help, on standard error; then the
// program ends with status 2.
[[noreturn]] void usage_error(Usage problem, std::string_view subject = {},
                              std::string_view detail = {}, std::string_view reason = {});

// The error stream of one run, beside its output: passed lines go out before
// each message, so that both streams read in order, and a message starts on
// a fresh line when the two streams are one file and a line was cut short.
// Inline, the reports and the summary go into the output instead, each a
// whole line: one due while a passed line is being written waits for it to
// end.  Errors always go to standard error.
class Reporter {
public:
	Reporter(Output &out, Output &err, bool output_is_errors, bool inline_reports = false)
	    : out_(out), err_(err), output_is_errors_(output_is_errors),
	      inline_reports_(inline_reports)
	{
	}

	// "ratelimit: N lines suppressed", of the one limit, of one key, or of
	// the keys beyond the cap.
	void suppressed(uint64_t held);
	void suppressed_for(uint64_t held, std::string_view key);
	void suppressed_beyond(uint64_t held, size_t max_keys);
	// The first key beyond the cap.
	// Keys past max_keys share one record; with shared limits, the
	// server still decides each of them, and only the reports are shared.
	void cap_reached(size_t max_keys, bool shared);
	// "ratelimit: R lines read, P passed, S suppressed", and how many of the
	// passed lines were written in full when the output failed.
	void summary(const Account &account);
	// The shared limits could not be reached, and why; and reached again.
	// No line's time could be read: in the first `lines`, of more to come
	// (first_of_more), or in all of them; and, at the end, in more than
	// half of the lines read.
	void no_time_read(uint64_t lines, bool first_of_more, std::string_view option,
	                  std::string_view format);
	void mostly_untimed(uint64_t untimed, uint64_t read, std::string_view option,
	                    std::string_view format);
	// A line's time, more than a day past the real time at the start, has
	// moved the clock there: every later line is decided at it.
	void time_far_ahead(int64_t micros);
	void shared_unreachable(std::string_view why);
	void shared_reachable();
	// After the summary, one line per key: "ratelimit:   KEY  N suppressed".
	void top_keys(const std::vector<TopKeys::Entry> &entries);
	// "ratelimit: NAME: PROBLEM", the name quoted when it must be.
	void trouble(std::string_view name, std::string_view problem);
	// The output failed at close.
	void close_error(int error);

	// Writes the passed lines queued, and the inline messages waiting for a
	// line to end; the first failure is reported, once.  False once the
	// output has failed.
	bool flush_output();
	// The output ends: an inline message still waiting for its line to end
	// goes out after a newline that ends it.
	void end_output();

private:
	void message(const std::string &text);
	void gave_no_time(std::string_view option, std::string_view format,
	                  const std::string &where);
	void write_line(const std::string &text);

	Output &out_;
	Output &err_;
	bool output_is_errors_;
	bool inline_reports_;
	bool write_error_reported_ = false;
	std::string waiting_;  // inline messages due while a line is open
};

}  // namespace ratelimit
