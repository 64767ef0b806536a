// SPDX-License-Identifier: MIT
// Where a line's key comes from: fields split by runs of blanks (as awk
// splits) or by one separator byte (as cut -d), a regular expression (its
// groups when it has some, else the whole match), or members of a JSON
// object.
#pragma once

#include "field_scan.h"
#include "json_key.h"
#include "parse.h"
#include "pattern.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ratelimit {

// A line is decided on at most this much of it: the key, the exemption.
constexpr size_t kLineHead = 64 * 1024;

// The bytes of a whole line, without its newline, that its key comes from:
// a CR that ends it (CRLF input) is not part of its key.
inline size_t without_final_cr(const char *line, size_t size)
{
	return size - (size > 0 && line[size - 1] == '\r');
}

struct KeySpec {
	enum class Kind { none, fields, regex, json };
	Kind kind = Kind::none;
	std::vector<FieldRange> fields;
	int separator = -1;  // -1: runs of blanks
	const Pattern *regex = nullptr;
	std::vector<FieldRange> groups;   // the regex's groups that form the key; empty: all
	std::vector<MemberPath> members;  // json: the members that form the key
};

// Several pieces of a line that form one key are joined by kJoin; a kJoin or
// kEscape byte of a piece goes after a kEscape, so that two distinct lists
// of pieces never make the same key.
constexpr char kJoin = '\x1f';
constexpr char kEscape = '\x1e';
void append_piece(std::string *key, std::string_view piece);

// Finds the keys of lines, by a plan made once from where they come from.
class KeyFinder {
public:
	// A JSON source may read another member in the same walk, apart from
	// the key: extra_member() gives it.
	explicit KeyFinder(const KeySpec &source, const MemberPath *extra_member = nullptr);

	// The key of a line from its head (at most kLineHead bytes, no newline);
	// whole says the head is all of the line, or all that will be looked
	// at; cut, that the line goes on past it (head[size] can be read).
	// Nothing while more of the line is needed: fields whose end is not
	// yet seen.  A line without the key (too few fields, no match) has the
	// empty key.  The key points into the head, or into the finder when it
	// had to be pieced together (a list of fields that are not one range);
	// it stays valid until the next call.
	std::optional<std::string_view> find(const char *head, size_t size, bool whole, bool cut);
	// After find() of a JSON key: the extra member's value, when the line has it.
	std::optional<std::string_view> extra_member() const { return json_.extra(); }
	// The key of a whole line of at most kLineHead bytes, without its
	// newline, when the key is one range of fields: find() without the
	// choice of kind.  The line and what follows it hold readable bytes; a
	// first field is then found with one load.
	std::string_view find_one_range(const char *line, size_t size, size_t readable) const
	{
		std::string_view field;
		if (first_field_ &&
		    (blanks_ ? scan::first_field<true>(line, size, readable, separator_, &field)
		             : scan::first_field<false>(line, size, readable, separator_, &field)))
			return field;
		return *find_range(line, size, true);
	}

private:
	struct Field {
		size_t begin, end;  // end: where its separator starts, or the head's end
		bool ended;         // a separator after it was seen
	};
	bool is_separator(char c) const;
	std::optional<std::string_view> find_range(const char *head, size_t size, bool whole) const;
	template <bool kBlanks>
	std::optional<std::string_view> find_range_split(const char *head, size_t size,
	                                                 bool whole) const;
	std::optional<std::string_view> find_list(const char *head, size_t size, bool whole);
	void split(const char *head, size_t size);
	std::string_view regex_key();

	KeySpec source_;
	bool blanks_;               // fields split by runs of blanks
	bool first_field_;          // the key is the first field alone
	char separator_;            // else by this byte
	size_t needed_;             // the last field whose end decides the key; 0: the line's end
	size_t required_;           // the fields a line must have for a key at all
	std::vector<bool> chosen_;  // chosen_[n]: field n + 1 is in the key, up to needed_
	bool chosen_beyond_;        // every field past chosen_ is in the key
	std::vector<Field> fields_;
	std::vector<size_t> groups_;  // the regex's groups in the key, in order
	std::vector<std::string_view> found_;
	std::string pieced_;
	JsonKeys json_;
};

}  // namespace ratelimit
