// SPDX-License-Identifier: MIT
#include "json_key.h"

#include "key.h"

#include <simdjson.h>

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ratelimit {

namespace od = simdjson::ondemand;

struct JsonKeys::Parser {
	od::parser parser;
	od::parser checker;      // for the inside of a value taken whole
	std::vector<char> room;  // that value, padded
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

// A number, true, false or null as the line writes it, without the blanks
// after it, into *text; false when JSON does not allow the token.
bool scalar_token(od::value value, od::json_type type, std::string_view *text)
{
	*text = trimmed(value.raw_json_token());
	if (type == od::json_type::number)
		return is_json_number(*text);
	return *text == "true" || *text == "false" || *text == "null";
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
	case od::json_type::boolean:
	case od::json_type::null:
		if (!scalar_token(value, type, &text))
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

bool is_special(char c)
{
	return c == '"' || c == '\\' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Bit i set when text[at + i] is a quote, backslash, bracket or brace, for
// up to sixteen bytes: most of a line is none of them.
uint32_t special_mask(std::string_view text, size_t at)
{
#ifdef __SSE2__
	if (at + 16 <= text.size()) {
		const __m128i bytes =
		    _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
		const __m128i hits = _mm_or_si128(
		    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
		                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
		                 _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('[')),
		                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8(']')))),
		    _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('{')),
		                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8('}'))));
		return static_cast<uint32_t>(_mm_movemask_epi8(hits));
	}
#endif
	uint32_t mask = 0;
	for (size_t i = 0; i < 16 && at + i < text.size(); ++i)
		mask |= static_cast<uint32_t>(is_special(text[at + i])) << i;
	return mask;
}

// Whether text may hold a value inside a value: a bracket, or a second
// brace.  Most lines of a log are one flat object, which needs no more.
bool may_nest(std::string_view text)
{
	size_t at = 0;
	int braces = 0;
#ifdef __SSE2__
	for (; at + 16 <= text.size(); at += 16) {
		const __m128i bytes =
		    _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + at));
		if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('['))) != 0)
			return true;
		braces += __builtin_popcount(static_cast<unsigned>(
		    _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('{')))));
	}
#endif
	for (; at < text.size(); ++at) {
		if (text[at] == '[')
			return true;
		braces += text[at] == '{';
	}
	return braces > 1;
}

// Whether the brackets and braces outside strings close in order, at most
// kMaxDepth deep: the On-Demand parser takes a line's nesting on trust, and
// walking an unbalanced one reads past the end of its index.
bool balanced(std::string_view text)
{
	char open[kMaxDepth];
	int depth = 0;
	bool in_string = false;
	size_t escaped = SIZE_MAX;  // the byte after a backslash in a string
	for (size_t at = 0; at < text.size(); at += 16) {
		for (uint32_t mask = special_mask(text, at); mask != 0; mask &= mask - 1) {
			const size_t i = at + static_cast<size_t>(__builtin_ctz(mask));
			const char c = text[i];
			if (i == escaped)
				continue;
			if (in_string) {
				if (c == '\\')
					escaped = i + 1;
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
	case od::json_type::boolean:
	case od::json_type::null: {
		std::string_view text;
		return scalar_token(value, type, &text);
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

// Whether text, an object or array as a line writes it, is valid inside:
// walked by a parser of its own, as the value it is was read whole for its
// text.
bool valid_text(od::parser *parser, std::string_view text, std::vector<char> *padded)
{
	padded->assign(text.begin(), text.end());
	padded->resize(text.size() + simdjson::SIMDJSON_PADDING);
	od::document document;
	od::value value;
	const char *after;
	return !parser->iterate(padded->data(), text.size(), padded->size()).get(document) &&
	       !document.get_value().get(value) && valid(value) &&
	       document.current_location().get(after);
}

// A member's name: without escapes as it stands, unescaped only when it has
// some (the parser has found where every string ends).  False when it is
// not read: no name is read past line_end.
bool name_of(od::field &field, const char *line_end, std::string_view *name)
{
	const char *const raw = field.key().raw();
	const char *end = raw;
#ifdef __SSE2__
	// Sixteen bytes at a time: the line is followed by the parser's
	// padding, which a load that starts before its end may read.
	static_assert(simdjson::SIMDJSON_PADDING >= 16, "room for a load past the line");
	for (; end < line_end; end += 16) {
		const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(end));
		const uint32_t ends = static_cast<uint32_t>(
		    _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
		                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
		if (ends != 0) {
			end += __builtin_ctz(ends);
			break;
		}
	}
	end = std::min(end, line_end);
#else
	while (end < line_end && *end != '"' && *end != '\\')
		++end;
#endif
	if (end == line_end)
		return false;
	*name = std::string_view(raw, static_cast<size_t>(end - raw));
	return *end != '\\' || !field.unescaped_key().get(*name);
}

// A member's value as a key takes it; with a checker, a value taken whole
// for its text (an object or an array) is checked by a parser of its own.
bool key_value(od::value value, od::parser *checker, std::vector<char> *room, std::string *out)
{
	return value_text(value, out) &&
	       (checker == nullptr || out->empty() ||
	        (out->front() != '[' && out->front() != '{') || valid_text(checker, *out, room));
}

// The member names[depth..] of object into *out, *found saying whether it
// is there; every member is read, so that a name given again wins.  False
// when the object is not valid JSON: with a checker, every value passed is
// checked.  No name is read past line_end.
bool find_member(od::object object, const MemberPath &names, size_t depth, const char *line_end,
                 od::parser *checker, std::vector<char> *room, std::string *out, bool *found)
{
	for (auto member : object) {
		od::field field;
		std::string_view name;
		if (std::move(member).get(field) || !name_of(field, line_end, &name))
			return false;
		od::value value = field.value();
		if (name != names[depth]) {
			if (checker != nullptr && !valid(value))
				return false;
			continue;  // else its value is skipped over
		}
		*found = false;
		if (depth + 1 == names.size()) {
			if (!key_value(value, checker, room, out))
				return false;
			*found = true;
			continue;
		}
		od::json_type type;
		if (value.type().get(type))
			return false;
		if (type != od::json_type::object) {
			if (checker != nullptr && !valid(value))
				return false;
			continue;
		}
		od::object inner;
		if (value.get_object().get(inner) ||
		    !find_member(inner, names, depth + 1, line_end, checker, room, out, found))
			return false;
	}
	return true;
}

// Members of the object itself, several names at once, in one walk that
// checks every value with a checker: each value found goes into values at
// the place of its name (a name given twice wins with its last), and
// found says which were.  False when the object is not valid JSON.
bool find_top_members(od::object object, const std::vector<MemberPath> &names, const char *line_end,
                      od::parser *checker, std::vector<char> *room,
                      std::vector<std::string> *values, std::vector<char> *found)
{
	for (auto member : object) {
		od::field field;
		std::string_view name;
		if (std::move(member).get(field) || !name_of(field, line_end, &name))
			return false;
		od::value value = field.value();
		size_t first = names.size();
		for (size_t i = 0; i < names.size(); ++i) {
			if (names[i][0] != name)
				continue;
			if (first == names.size()) {
				std::string &out = (*values)[i];
				if (!key_value(value, checker, room, &out))
					return false;
				first = i;
			} else {
				(*values)[i] = (*values)[first];
			}
			(*found)[i] = true;
		}
		if (first == names.size() && !valid(value))
			return false;
	}
	return true;
}

}  // namespace

JsonKeys::JsonKeys(std::vector<MemberPath> members, const MemberPath *extra)
    : members_(std::move(members)), key_members_(members_.size()),
      parser_(std::make_unique<Parser>())
{
	if (extra != nullptr)
		members_.push_back(*extra);
	top_only_ =
	    members_.size() > 1 && std::all_of(members_.begin(), members_.end(),
	                                       [](const MemberPath &m) { return m.size() == 1; });
	values_.resize(members_.size());
	found_.resize(members_.size());
}

JsonKeys::~JsonKeys() = default;

std::string_view JsonKeys::find(const char *head, size_t size)
{
	const std::string_view line(head, size);
	if (may_nest(line) && !balanced(line))
		return {};
	padded_.resize(size + simdjson::SIMDJSON_PADDING);
	std::copy(head, head + size, padded_.begin());
	od::document document;
	if (parser_->parser.iterate(padded_.data(), size, padded_.size()).get(document))
		return {};
	extra_found_ = false;
	found_all_ = false;
	if (top_only_) {
		// Every member is the object's own: one walk finds them all.
		std::fill(found_.begin(), found_.end(), 0);
		od::object object;
		const char *after;
		if (document.get_object().get(object) ||
		    !find_top_members(object, members_, padded_.data() + size, &parser_->checker,
		                      &parser_->room, &values_, &found_) ||
		    !document.current_location().get(after))
			return {};
		if (key_members_ < members_.size()) {
			extra_found_ = found_[key_members_] != 0;
			extra_.swap(values_[key_members_]);
		}
		found_all_ = true;
		for (size_t i = 0; i < key_members_; ++i)
			if (!found_[i]) {
				values_[i].clear();
				found_all_ = false;
			}
		return key_of(values_);
	}
	bool all = true;
	for (size_t i = 0; i < members_.size(); ++i) {
		if (i > 0)
			document.rewind();
		od::object object;
		bool found = false;
		// The first walk checks every value it passes: the line is valid
		// throughout, one object, and nothing after it, the object read to
		// its end, nothing left to read.
		const char *after;
		if (document.get_object().get(object) ||
		    !find_member(object, members_[i], 0, padded_.data() + size,
		                 i == 0 ? &parser_->checker : nullptr, &parser_->room, &values_[i],
		                 &found) ||
		    (i == 0 && !document.current_location().get(after)))
			return {};
		if (!found)
			values_[i].clear();
		if (i == key_members_) {
			extra_found_ = found;
			extra_.swap(values_[i]);
		} else {
			all = all && found;
		}
	}
	found_all_ = all;
	return key_of(values_);
}

// The key of the values found: one member's value as it is; several joined
// as pieces, a member the line lacks leaving its own place empty.
std::string_view JsonKeys::key_of(const std::vector<std::string> &values)
{
	if (key_members_ == 1)
		return values[0];
	key_.clear();
	for (size_t i = 0; i < key_members_; ++i) {
		if (i > 0)
			key_ += kJoin;
		append_piece(&key_, values[i]);
	}
	return key_;
}

}  // namespace ratelimit
