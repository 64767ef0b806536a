// SPDX-License-Identifier: MIT
#include "reports.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ratelimit {

namespace {

const char *lines(uint64_t n) { return n == 1 ? "line" : "lines"; }

// Zero takes the plural here as in lines(): "0 keys", "1 key", "2 keys".
std::string keys(size_t n) { return std::to_string(n) + (n == 1 ? " key" : " keys"); }

// The noun agrees with the count and what follows it: count_of(1, "read") gives "1 line read",
// count_of(0, "read") "0 lines read".
std::string count_of(uint64_t n, const char *what)
{
	return std::to_string(n) + " " + lines(n) + " " + what;
}

// ASCII alone, whatever the locale: a byte from 0x80 up counts as unprintable, so a UTF-8 letter
// is escaped byte by byte.
bool printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// A time as RFC 3339 writes it, in UTC: 2026-12-22T02:04:21Z, with the
// microseconds when there are some.
std::string utc_time(int64_t micros)
{
	const time_t seconds = static_cast<time_t>(micros / 1000000);
	struct tm utc;
	char text[64];
	// gmtime_r fails when the year does not fit struct tm; the bare count of microseconds is shown
	// then, so that the message still says something.
	if (gmtime_r(&seconds, &utc) == nullptr ||
	    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0)
		return std::to_string(micros) + " us";
	// Copied out before text is used again for the fraction.
	std::string out = text;
	// The padding to six digits keeps the value right: a remainder of 2500 is ".002500", not
	// ".2500". A whole second gets no fraction at all.
	if (const int64_t rest = micros % 1000000) {
		std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(rest));
		out += text;
	}
	return out + "Z";
}

// How much of a pattern a message shows.
constexpr size_t kShownPattern = 100;

// The engine's reason quotes the pattern: its unprintable bytes as \xHH.
std::string quoted_reason(std::string_view reason)
{
	std::string text;
	for (const char c : reason) {
		char escape[8];
		// Without the cast a byte from 0x80 up could be a negative char, which widens to int and
		// prints as ffffffe9 instead of e9.
		std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
		// A backslash stays as it is, unlike in printable_text(), so an escape quoted from the
		// pattern reads as it was written.
		text += printable(static_cast<unsigned char>(c)) ? std::string(1, c) : escape;
	}
	return text;
}

// The message without its "ratelimit: " prefix, which usage_error() adds. What detail holds
// depends on the problem: a reason, an example, a number or the pattern. The switch has no
// default, so a compiler that warns of unhandled enumerators points at a new Usage that has no
// text here.
std::string usage_text(Usage problem, std::string_view subject, std::string_view detail,
                       std::string_view reason)
{
	const std::string s = quoted_value(subject);
	switch (problem) {
	case Usage::missing_argument:
		// One byte is a short option and gets getopt's wording for it: "n" gives "option requires
		// an argument -- 'n'". Longer subjects are quoted inside the sentence.
		if (subject.size() == 1)
			return "option requires an argument -- " + s;
		return "option " + s + " requires an argument";
	case Usage::invalid_option:
		return "invalid option -- " + s;
	case Usage::unexpected_argument:
		return "option " + s + " doesn't allow an argument";
	case Usage::ambiguous_option:
		// detail follows the colon directly and unquoted, so the caller supplies the leading blank
		// and any quotes.
		return "option " + s + " is ambiguous; possibilities:" + std::string(detail);
	case Usage::unrecognized_option:
		return "unrecognized option " + s;
	// The one case that uses reason. The pattern is cut before it is quoted, so the limit counts
	// its own bytes and never splits an escape: of 150 bytes the first 100 are quoted, with the
	// dots after the closing quote. The reason, which may repeat the pattern, is cut at 200 bytes
	// before escaping.
	case Usage::invalid_regex:
		// A pattern refused for its size is shown cut: it may be any size.
		return "invalid regular expression for " + std::string(subject) + " " +
		       (detail.size() > kShownPattern
		            ? quoted_value(detail.substr(0, kShownPattern)) + "..."
		            : quoted_value(detail)) +
		       ": " + quoted_reason(reason.substr(0, 2 * kShownPattern));
	case Usage::invalid_per_second:
		return "invalid number of lines per second " + s +
		       " (a whole number from 0 to 2147483647)";
	case Usage::invalid_limit:
		return "invalid limit " + s + ": " + std::string(detail);
	case Usage::interval_negative:
		return "invalid interval " + s + ": it is negative";
	case Usage::interval_too_fine:
		return "invalid interval " + s + ": finer than a microsecond";
	case Usage::interval_too_large:
		return "invalid interval " + s + ": too large";
	case Usage::interval_unit_alone:
		return "invalid interval " + s + ": a span needs a number, as in " +
		       std::string(detail);
	case Usage::interval_malformed:
		return "invalid interval " + s +
		       " (seconds, or numbers with units: 250ms, 1min 30s, 2h; us, ms, s, min, h, d, w)";
	case Usage::invalid_fields:
		return "invalid field list " + s +
		       " (fields are numbered from 1: 2, 1,3, 2-4 or 3-)";
	case Usage::invalid_separator:
		return "the field separator must be a single byte: " + s;
	case Usage::invalid_max_keys:
		return "invalid number of keys " + s + " (a whole number from 1 to 2147483647)";
	case Usage::per_second_and_interval:
		return "-n and -i cannot be used together";
	case Usage::no_limit:
		return "one of -n or -i is required";
	case Usage::fields_and_regex:
		return "-k and --key-regex cannot be used together";
	case Usage::separator_without_fields:
		return "-t goes with -k or --time-field";
	case Usage::key_regex_twice:
		return "--key-regex may be given only once";
	case Usage::invalid_groups:
		return "invalid group list " + s +
		       " (groups are numbered from 1: 2, 1,3, 2-4 or 3-)";
	case Usage::groups_without_regex:
		return "--key-groups goes with --key-regex";
	// detail is the number of groups as text, hence the comparison with "1"; "0" takes the plural.
	case Usage::group_beyond_regex:
		return "invalid group list " + s + ": the expression has " + std::string(detail) +
		       (detail == "1" ? " group" : " groups");
	case Usage::invalid_member:
		return "invalid member " + s +
		       " (names after dots, as jq writes them: .level, .kubernetes.pod_name, "
		       ".\"a b\")";
	case Usage::json_and_other_key:
		return "--key-json cannot be used with -k or --key-regex";
	case Usage::ignore_case_without_pattern:
		return "--ignore-case goes with --exempt, --exempt-json, --key-regex, --time-regex or "
		       "--limit";
	case Usage::file_and_command:
		return "a command after -- reads no file: " + s;
	case Usage::no_command:
		return "a command is needed after --";
	case Usage::invalid_exempt_json:
		return "invalid exemption " + s +
		       " (a member, = and an expression: .PRIORITY=^[0-3]$, .level=^error$)";
	case Usage::time_sources:
		return "one of --time-field, --time-json and --time-regex at most";
	case Usage::invalid_time_format:
		return "invalid time format " + s + ": " + std::string(detail);
	case Usage::format_without_time:
		return "--time-format goes with --time-field, --time-json or --time-regex";
	case Usage::invalid_key_class:
		return "invalid --limit " + s +
		       " (an expression, = and a limit as -n or -i takes it: '^error$=100/1s')";
	case Usage::key_class_without_key:
		return "--limit goes with -k, --key-regex, --key-json or --key-template";
	case Usage::too_many_key_classes:
		return "--limit may be given at most 255 times";
	case Usage::max_wait_negative:
		return "invalid --max-wait " + s + ": it is negative";
	case Usage::invalid_max_wait:
		return "invalid --max-wait " + s +
		       " (seconds, or numbers with units: 250ms, 1min 30s, 2h; to the microsecond)";
	case Usage::max_wait_without_wait:
		return "--max-wait goes with --wait";
	case Usage::wait_on_event_time:
		return "--wait waits by the clock: not with --time-field, --time-json or --time-regex";
	case Usage::wait_for_ever:
		return "--wait under a limit of 0 lines would wait for ever";
	case Usage::redis_option_without_redis:
		return "--redis-prefix, --redis-timeout and --redis-fallback go with --redis";
	case Usage::redis_on_event_time:
		return "--redis decides on the server's clock: not with --time-field, --time-json or "
		       "--time-regex";
	case Usage::redis_and_wait:
		return "--redis cannot be used with --wait";
	case Usage::redis_password_in_url:
		return "a password in --redis's URL would show to every user of the machine: put it "
		       "in the environment as RATELIMIT_REDIS_PASSWORD";
	case Usage::invalid_redis_url:
		return "invalid --redis " + s +
		       " (redis://HOST[:PORT][/DB] or unix:PATH[?db=DB]: redis://10.0.0.5:6379/0)";
	case Usage::invalid_redis_timeout:
		return "invalid --redis-timeout " + s + " (from 1ms to 60s: 50ms, 0.2s)";
	case Usage::invalid_redis_fallback:
		return "invalid --redis-fallback " + s + " (local, pass or hold)";
	case Usage::built_without_redis:
		return "--redis: this ratelimit was built without Redis";
	}
	// Reached only by a value that none of the cases names.
	return "usage error";
}

}  // namespace

// The limit counts bytes of the key, not of the result: 64 unprintable bytes become 256
// characters, and a longer key adds the dots.
std::string printable_key(std::string_view key) { return printable_text(key, 64); }

std::string printable_text(std::string_view key, size_t most)
{
	static const char kHex[] = "0123456789abcdef";
	std::string text;
	for (size_t i = 0; i < key.size() && i < most; ++i) {
		const unsigned char c = static_cast<unsigned char>(key[i]);
		// The backslash is escaped too, as \x5c, so a key that holds the four characters \x41
		// cannot be taken for an escaped byte.
		if (printable(c) && c != '\\') {
			text += static_cast<char>(c);
		} else {
			text += "\\x";
			// The high four bits, then the low: 0xe9 gives "e9".
			text += kHex[c >> 4];
			text += kHex[c & 15];
		}
	}
	// A text of exactly most bytes is shown whole, without dots.
	if (key.size() > most)
		text += "...";
	return text;
}

// Quotes appear only when a byte is unprintable or the name is empty. A blank or a quote is
// printable, so "a b" stays bare: this is for reading, while quoted_value() gives a form a shell
// can take back.
std::string quoted_name(std::string_view name)
{
	bool plain = !name.empty();  // an empty name shows as ''
	for (const char c : name)
		plain = plain && printable(static_cast<unsigned char>(c));
	return plain ? std::string(name) : quoted_value(name);
}

// The value as a word for a shell that knows $'...', such as bash. It is cut into runs of one
// kind, which the shell joins again: a, tab, b becomes 'a'$'\t''b'.
std::string quoted_value(std::string_view name)
{
	if (name.empty())
		return "''";
	// Runs of printable bytes in '...', the others in $'...' as escapes.
	static const char kEscapes[] = "\a\b\t\n\v\f\r";
	// Parallel to kEscapes: the letter at an index names the byte at the same index, so a tab, at
	// 2, gives t. A change to one string needs the same change in the other.
	static const char kLetters[] = "abtnvfr";
	std::string text;
	// i moves only in the inner loop. The first byte of a run is of the run's own kind, so each
	// round takes at least one byte and the loop ends.
	for (size_t i = 0; i < name.size();) {
		const bool run_printable = printable(static_cast<unsigned char>(name[i]));
		text += run_printable ? "'" : "$'";
		for (; i < name.size() &&
		       printable(static_cast<unsigned char>(name[i])) == run_printable;
		     ++i) {
			const unsigned char c = static_cast<unsigned char>(name[i]);
			if (run_printable) {
				// Nothing can be escaped inside '...', so a quote closes the string, adds \' and
				// opens it again: it's becomes 'it'\''s'.
				text += c == '\'' ? std::string("'\\''")
				                  : std::string(1, static_cast<char>(c));
			} else if (c != 0 && std::strchr(kEscapes, c) != nullptr) {
				// Zero is kept out of this branch because strchr would find it at the string's
				// terminator, which has no letter; it is written as \000 below.
				text += '\\';
				text += kLetters[std::strchr(kEscapes, c) - kEscapes];
			} else {
				char octal[8];
				// Always three digits, the most such an escape takes, so that nothing after it can
				// be read as part of it: 0x01 is \001, 0xe9 is \351.
				std::snprintf(octal, sizeof octal, "\\%03o", c);
				text += octal;
			}
		}
		text += "'";
	}
	return text;
}

// Does not return. It writes to stderr itself, not through a Reporter, and std::exit() skips the
// destructors of the callers' local objects, so nothing may depend on those running.
void usage_error(Usage problem, std::string_view subject, std::string_view detail,
                 std::string_view reason)
{
	std::fprintf(stderr, "ratelimit: %s\nTry 'ratelimit --help' for more information.\n",
	             usage_text(problem, subject, detail, reason).c_str());
	std::exit(2);
}

void Reporter::suppressed(uint64_t held)
{
	message("ratelimit: " + count_of(held, "suppressed") + "\n");
}

// An empty key stands for the lines that had none, and is put in words because it would print as
// nothing.
void Reporter::suppressed_for(uint64_t held, std::string_view key)
{
	if (key.empty())
		message("ratelimit: " + count_of(held, "suppressed") + " without a key\n");
	else
		message("ratelimit: " + count_of(held, "suppressed") + " for " +
		        printable_key(key) + "\n");
}

void Reporter::suppressed_beyond(uint64_t held, size_t max_keys)
{
	message("ratelimit: " + count_of(held, "suppressed") + " beyond " + keys(max_keys) + "\n");
}

void Reporter::cap_reached(size_t max_keys, bool shared)
{
	message("ratelimit: more than " + keys(max_keys) + " at once; the rest " +
	        (shared ? "are reported together, each still decided by the shared limits\n"
	                : "share one limit\n"));
}

// The parameter hides the function lines() here, so the singular is chosen by hand. first_of_more
// says that only the first lines have been looked at, not the whole input.
void Reporter::no_time_read(uint64_t lines, bool first_of_more, std::string_view option,
                            std::string_view format)
{
	gave_no_time(option, format,
	             first_of_more ? "in the first " + std::to_string(lines) + " lines"
	             : lines == 1  ? std::string("in the one line")
	                           : "in any of the " + std::to_string(lines) + " lines");
}

void Reporter::mostly_untimed(uint64_t untimed, uint64_t read, std::string_view option,
                              std::string_view format)
{
	gave_no_time(option, format,
	             "in " + std::to_string(untimed) + " of " + std::to_string(read) + " lines");
}

// The common end of both messages above. option and format pass through printable_key(), so odd
// bytes in them cannot break the report's line and each shows at most 64 bytes.
void Reporter::gave_no_time(std::string_view option, std::string_view format,
                            const std::string &where)
{
	message("ratelimit: " + printable_key(option) + " gave no time " + where + " (format " +
	        printable_key(format) + ")\n");
}

void Reporter::time_far_ahead(int64_t micros)
{
	message("ratelimit: a line's time, " + utc_time(micros) +
	        ", is more than a day ahead of the clock; later lines are decided at it\n");
}

void Reporter::shared_unreachable(std::string_view why)
{
	// A reason names the server and says why: longer than a key may be.
	message("ratelimit: the shared limits cannot be reached (" + printable_text(why, 512) +
	        "): limiting by the fallback\n");
}

void Reporter::shared_reachable() { message("ratelimit: the shared limits are reached again\n"); }

// The first line is put together from parts that stay empty when they do not apply; at its
// shortest it is "ratelimit: 10 lines read, 7 passed, 3 suppressed".
void Reporter::summary(const Account &account)
{
	std::string written;
	// Once the output has failed, the lines passed and the lines written can differ, so both are
	// given.
	if (out_.failed())
		written = " (" + std::to_string(out_.lines_written()) + " written before the " +
		          (out_.abandoned() ? "stop" : "write error") + ")";
	const std::string cut =
	    account.cut > 0 ? " (" + std::to_string(account.cut) + " cut short by the stop)" : "";
	// Each part brings its own leading comma, so they can be joined in any combination.
	std::string waits;
	if (account.unpassed > 0)
		waits = ", " + std::to_string(account.unpassed) + " not yet passed";
	if (account.waits) {
		// waited is in microseconds: 1250000 gives ", 1.250000s spent waiting". With account.waits
		// set, a wait of zero is shown too.
		char waited[48];
		std::snprintf(waited, sizeof waited, ", %lld.%06llds spent waiting",
		              static_cast<long long>(account.waited / 1000000),
		              static_cast<long long>(account.waited % 1000000));
		waits += waited;
	}
	if (account.shared)
		waits += ", " + std::to_string(account.fell_back) + " of " +
		         std::to_string(account.shared_blocks) + " blocks fell back to " +
		         account.fallback;
	message("ratelimit: " + count_of(account.read, "read") + ", " +
	        std::to_string(account.passed) + " passed" + written + ", " +
	        std::to_string(account.suppressed) + " suppressed" + cut + waits + "\n");
	if (!account.event_time)
		return;
	// The first and last times are read only when timed is set; otherwise a sentence stands in for
	// the range.
	if (account.timed)
		message("ratelimit: event time from " + utc_time(account.first_time) + " to " +
		        utc_time(account.last_time) + "\n");
	else
		message("ratelimit: no line had a time\n");
	if (account.untimed > 0)
		message("ratelimit: " + count_of(account.untimed, "without a time") + "\n");
}

void Reporter::top_keys(const std::vector<TopKeys::Entry> &entries)
{
	for (const TopKeys::Entry &e : entries) {
		// A count that may be over gives what is certain, then the most.
		std::string counted = std::to_string(e.count) + " suppressed";
		// excess is how much of count may be too much: a count of 12 with an excess of 3 gives "9
		// to 12 suppressed".
		if (e.excess > 0)
			counted = std::to_string(e.count - e.excess) + " to " + counted;
		if (e.key.empty())
			message("ratelimit:   " + counted + " without a key\n");
		else
			message("ratelimit:   " + printable_key(e.key) + "  " + counted + "\n");
	}
}

// Goes to the errors at once through write_line(), even when reports are written inline, so it
// never waits for a line of output to end.
void Reporter::trouble(std::string_view name, std::string_view problem)
{
	write_line("ratelimit: " + quoted_name(name) + ": " + std::string(problem) + "\n");
}

// "write error" is all printable, so quoted_name() leaves it bare and the message has the same
// form as the one in flush_output().
void Reporter::close_error(int error) { trouble("write error", std::strerror(error)); }

// Flushes the output, then settles the messages in waiting_: into the output between two lines, to
// the errors once the output has failed, or kept for a later call while a line is unfinished.
// Returns whether the output still works.
bool Reporter::flush_output()
{
	if (!out_.failed())
		out_.flush();
	// failed() is asked again because the flush above may have failed. Writing inside a line would
	// put a report in the middle of the user's data.
	if (!waiting_.empty() && !out_.inside_line() && !out_.failed()) {
		out_.write(waiting_.data(), waiting_.size());
		waiting_.clear();
	}
	if (out_.error() != 0 && !write_error_reported_) {
		// Set once and never cleared here, so later calls do not repeat the error.
		write_error_reported_ = true;
		write_line(std::string("ratelimit: write error: ") + std::strerror(out_.error()) +
		           "\n");
	}
	// What can no longer go into the output goes where errors go.
	if (!waiting_.empty() && out_.failed()) {
		// After the write error, so that the reader first learns why these reports turn up here.
		write_line(waiting_);
		waiting_.clear();
	}
	return !out_.failed();
}

// Messages held back by an unfinished last line would otherwise stay in waiting_, since
// flush_output() writes them only between lines. The newline is added only when some wait; without
// any, output that lacks a final newline stays as it is.
void Reporter::end_output()
{
	if (!waiting_.empty() && out_.inside_line() && !out_.failed())
		out_.write("\n", 1);
	flush_output();
}

void Reporter::message(const std::string &text)
{
	if (inline_reports_ && !out_.failed()) {
		// Added at the end and flushed from there, so messages keep their order even when several
		// wait for the same line to end.
		waiting_ += text;
		flush_output();
		return;
	}
	// The output goes first, so that lines already passed appear before the report about them.
	// flush_output() calls write_line() and not message(), so the two do not recurse.
	flush_output();
	write_line(text);
}

// On a terminal shared with the output, a line cut short ends first.
void Reporter::write_line(const std::string &text)
{
	// The newline joins the text in a single write, so the two go out together.
	const bool newline = output_is_errors_ && out_.inside_line();
	const std::string line = (newline ? "\n" : "") + text;
	err_.write(line.data(), line.size());
	// out_ does not see what goes through err_. Without this it would still count itself inside
	// the old line, and the next report would begin with a needless blank line.
	if (output_is_errors_)
		out_.mark_line_ended();
}

}  // namespace ratelimit
