// SPDX-License-Identifier: MIT
// A POSIX extended regular expression, compiled once, matched against the
// head of a line: for exemptions and for keys.
#pragma once

#include <regex.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ratelimit {

class Pattern {
public:
	// The compiled pattern, or nullptr with the reason in *error.
	static std::unique_ptr<Pattern> compile(const char *text, std::string *error);
	~Pattern();
	Pattern(const Pattern &) = delete;
	Pattern &operator=(const Pattern &) = delete;

	// Whether the pattern matches anywhere in the head.
	bool matches(const char *head, size_t size) const;
	// What the first group matched, or the whole match when the pattern has
	// no group or the group took no part; false when nothing matches.
	bool find(const char *head, size_t size, std::string_view *match) const;

private:
	Pattern() = default;
	int match(const char *head, size_t size, size_t groups, regmatch_t *found) const;

	regex_t regex_;
	bool compiled_ = false;
};

}  // namespace ratelimit
