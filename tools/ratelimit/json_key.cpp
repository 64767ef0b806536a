// SPDX-License-Identifier: MIT
#include "json_key.h"

#include "key.h"

#include <simdjson.h>

namespace ratelimit {

namespace od = simdjson::ondemand;

struct JsonKeys::Parser {
	od::parser parser;
};

namespace {

// A token without the blanks after it (a line holds no newline).
std::string_view trimmed(std::string_view text)
{
	while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
		text.remove_suffix(1);
	return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parser reads numbers only when asked for one that fits a double or a
// 64-bit integer; a key takes any number JSON allows, as it is written.
bool is_json_number(std::string_view text)
{
	size_t at = 0;
	const auto digits = [&] {
		const size_t from = at;
		while (at < text.size() && is_digit(text[at]))
			++at;
		return at > from;
	};
	if (at < text.size() && text[at] == '-')
		++at;
	if (at < text.size() && text[at] == '0')
		++at;
	else if (!digits())
		return false;
	if (at < text.size() && text[at] == '.') {
		++at;
		if (!digits())
			return false;
	}
	if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
		++at;
		if (at < text.size() && (text[at] == '+' || text[at] == '-'))
			++at;
		if (!digits())
			return false;
	}
	return at == text.size();
}

// A value as jq -r prints it into *out; false when it is not valid JSON.
bool value_text(od::value value, std::string *out)
{
	od::json_type type;
	if (value.type().get(type))
		return false;
	std::string_view text;
	switch (type) {
	case od::json_type::string:
		if (value.get_string().get(text))
			return false;
		out->assign(text);
		return true;
	case od::json_type::object: {
		od::object object;
		if (value.get_object().get(object) || object.raw_json().get(text))
			return false;
		break;
	}
	case od::json_type::array: {
		od::array array;
		if (value.get_array().get(array) || array.raw_json().get(text))
			return false;
		break;
	}
	case od::json_type::number:
		text = trimmed(value.raw_json_token());
		if (!is_json_number(text))
			return false;
		break;
	case od::json_type::boolean:
	case od::json_type::null:
		text = trimmed(value.raw_json_token());
		if (text != "true" && text != "false" && text != "null")
			return false;
		break;
	}
	out->assign(trimmed(text));
	return true;
}

// Deeper values than this are taken for invalid: the parser keeps its
// place in each open value in a table of 1024, which must not overflow,
// and the walk below must not exhaust the stack.
constexpr int kMaxDepth = 512;

// Whether the brackets and braces outside strings close in order, at most
// kMaxDepth deep: the On-Demand parser takes a line's nesting on trust, and
// walking an unbalanced one reads past the end of its index.
bool balanced(std::string_view text)
{
	char open[kMaxDepth];
	int depth = 0;
	bool in_string = false;
	for (size_t i = 0; i < text.size(); ++i) {
		const char c = text[i];
		if (in_string) {
			if (c == '\\')
				++i;
			else if (c == '"')
				in_string = false;
		} else if (c == '"') {
			in_string = true;
		} else if (c == '[' || c == '{') {
			if (depth == kMaxDepth)
				return false;
			open[depth++] = c == '[' ? ']' : '}';
		} else if (c == ']' || c == '}') {
			if (depth == 0 || open[--depth] != c)
				return false;
		}
	}
	return depth == 0 && !in_string;
}

// Whether value, and everything inside it, is valid JSON: the walk that
// finds a key skips over the members it does not read unchecked.  The line
// is balanced: no deeper than kMaxDepth.
bool valid(od::value value)
{
	od::json_type type;
	if (value.type().get(type))
		return false;
	switch (type) {
	case od::json_type::string: {
		std::string_view text;
		return !value.get_string().get(text);
	}
	case od::json_type::number:
		return is_json_number(trimmed(value.raw_json_token()));
	case od::json_type::boolean:
	case od::json_type::null: {
		const std::string_view text = trimmed(value.raw_json_token());
		return text == "true" || text == "false" || text == "null";
	}
	case od::json_type::array: {
		od::array array;
		if (value.get_array().get(array))
			return false;
		for (auto element : array) {
			od::value inner;
			if (element.get(inner) || !valid(inner))
				return false;
		}
		return true;
	}
	case od::json_type::object: {
		od::object object;
		if (value.get_object().get(object))
			return false;
		for (auto member : object) {
			od::field field;
			std::string_view name;
			if (std::move(member).get(field) || field.unescaped_key().get(name) ||
			    !valid(field.value()))
				return false;
		}
		return true;
	}
	}
	return false;
}

// The member names[depth..] of object into *out, *found saying whether it
// is there; every member is read, so that a name given again wins.  False
// when the object is not valid JSON.  No name is read past line_end.
bool find_member(od::object object, const MemberPath &names, size_t depth, const char *line_end,
                 std::string *out, bool *found)
{
	for (auto member : object) {
		od::field field;
		if (std::move(member).get(field))
			return false;
		// A name without escapes is compared as it stands, unescaped only
		// when it has some: the parser has found where every string ends.
		const char *const raw = field.key().raw();
		const char *end = raw;
		while (end < line_end && *end != '"' && *end != '\\')
			++end;
		if (end == line_end)
			return false;
		std::string_view name(raw, static_cast<size_t>(end - raw));
		if (*end == '\\' && field.unescaped_key().get(name))
			return false;
		if (name != names[depth])
			continue;  // its value is skipped over
		od::value value = field.value();
		*found = false;
		if (depth + 1 == names.size()) {
			if (!value_text(value, out))
				return false;
			*found = true;
			continue;
		}
		od::json_type type;
		if (value.type().get(type))
			return false;
		if (type != od::json_type::object)
			continue;
		od::object inner;
		if (value.get_object().get(inner) ||
		    !find_member(inner, names, depth + 1, line_end, out, found))
			return false;
	}
	return true;
}

}  // namespace

JsonKeys::JsonKeys(std::vector<MemberPath> members)
    : members_(std::move(members)), parser_(std::make_unique<Parser>())
{
}

JsonKeys::~JsonKeys() = default;

std::string_view JsonKeys::find(const char *head, size_t size)
{
	if (!balanced(std::string_view(head, size)))
		return {};
	padded_.resize(size + simdjson::SIMDJSON_PADDING);
	std::copy(head, head + size, padded_.begin());
	od::document document;
	if (parser_->parser.iterate(padded_.data(), size, padded_.size()).get(document))
		return {};
	// One object, valid throughout, and nothing after it: the walk read it
	// to its end, nothing is left to read.
	od::value whole;
	const char *after;
	if (document.get_value().get(whole) || !valid(whole) ||
	    !document.current_location().get(after))
		return {};
	key_.clear();
	for (size_t i = 0; i < members_.size(); ++i) {
		document.rewind();
		od::object object;
		bool found = false;
		if (document.get_object().get(object) ||
		    !find_member(object, members_[i], 0, padded_.data() + size, &value_, &found))
			return {};
		if (!found)
			return {};
		if (members_.size() == 1)
			return value_;
		if (i > 0)
			key_ += kJoin;
		append_piece(&key_, value_);
	}
	return key_;
}

}  // namespace ratelimit
