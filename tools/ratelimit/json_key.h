// SPDX-License-Identifier: MIT
// Keys from JSON lines: the values of named members of an object, as
// jq -r prints them (a string unescaped, any other value as its JSON text).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ratelimit {

// A member as parse_member_path gives it: each name, outermost first.
using MemberPath = std::vector<std::string>;

class JsonKeys {
public:
	// With extra, that member is read in the same walk, apart from the key.
	explicit JsonKeys(std::vector<MemberPath> members, const MemberPath *extra = nullptr);
	~JsonKeys();
	JsonKeys(const JsonKeys &) = delete;
	JsonKeys &operator=(const JsonKeys &) = delete;

	// The key of a line that is all of head: the member's value, or the
	// members' values joined as pieces of one key, a member the line lacks
	// leaving its own place empty.  Empty when the line is not one JSON
	// object.  Of a name given twice, the last counts, as in jq.  Valid
	// until the next call.
	std::string_view find(const char *head, size_t size);
	// Whether the line find() last read is an object with every member of
	// the key.
	bool found_all() const { return found_all_; }
	// The extra member's value on the line find() last read, when it has it.
	std::optional<std::string_view> extra() const
	{
		return extra_found_ ? std::optional<std::string_view>(extra_) : std::nullopt;
	}

private:
	struct Parser;
	std::string_view key_of(const std::vector<std::string> &values);
	std::vector<MemberPath> members_;
	size_t key_members_;  // the first ones; after them, the extra member
	bool top_only_;       // several members, each the object's own: one walk
	std::vector<std::string> values_;
	std::vector<char> found_;
	bool extra_found_ = false;
	bool found_all_ = false;
	std::string extra_;
	std::unique_ptr<Parser> parser_;
	std::vector<char> padded_;  // the line, with the room after it the parser reads
	std::string key_;
};

}  // namespace ratelimit
