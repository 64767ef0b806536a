// SPDX-License-Identifier: MIT
// A POSIX extended regular expression, compiled once and matched in time
// linear in the line (RE2, leftmost-longest, bytes as Latin-1), against the
// head of a line: for exemptions and for keys.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ratelimit {

class Pattern {
public:
	// The compiled pattern, or nullptr with the reason in *error.
	static std::unique_ptr<Pattern> compile(const char *text, std::string *error);

	// Whether the pattern matches anywhere in the head.  cut says the line
	// goes on past the head, whose next byte, head[size], can be read: $
	// does not match at the cut, as it would not in the whole line.
	bool matches(const char *head, size_t size, bool cut) const;
	// What the first group matched, or the whole match when the pattern has
	// no group or the group took no part; false when nothing matches.
	bool find(const char *head, size_t size, bool cut, std::string_view *match) const;

private:
	explicit Pattern(const std::string &text);

	re2::RE2 regex_;
};

}  // namespace ratelimit
