// SPDX-License-Identifier: MIT
// Where a line's key comes from: fields split by runs of blanks (as awk
// splits) or by one separator byte (as cut -d), or a POSIX extended regular
// expression (its first group when it has one, else the whole match).
#pragma once

#include "parse.h"

#include <regex.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ratelimit {

// A line is decided on at most this much of it: the key, the exemption.
constexpr size_t kLineHead = 64 * 1024;

struct KeySpec {
	enum class Kind { none, fields, regex };
	Kind kind = Kind::none;
	std::vector<FieldRange> fields;
	int separator = -1;             // -1: runs of blanks
	const regex_t *regex = nullptr;
	bool regex_has_group = false;
};

// The key of a line from its head (at most kLineHead bytes, no newline);
// whole says the head is all of the line, or all that will be looked at.
// False while more of the line is needed: fields whose end is not yet seen.
// A line without the key (too few fields, no match) has the empty key.
// The key points into the head, or into scratch when it had to be pieced
// together (a list of fields that are not one range).
bool find_key(const KeySpec &source, const char *head, size_t size, bool whole,
              std::string_view *key, std::string *scratch);

// Whether the head matches the regular expression.
bool matches(const regex_t &regex, const char *head, size_t size);

}  // namespace ratelimit
