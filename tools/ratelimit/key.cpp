// SPDX-License-Identifier: MIT
#include "key.h"

#include <algorithm>
#include <cstdint>

namespace ratelimit {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// regexec with REG_STARTEND over a copy that also ends in a NUL: some
// interposed regexec (a sanitizer's) reads the string to its NUL whatever
// the flags say.
int match_head(const regex_t &regex, const char *head, size_t size, size_t groups,
               regmatch_t *match)
{
	static thread_local std::string copy;
	copy.assign(head, size);
	match[0].rm_so = 0;
	match[0].rm_eo = static_cast<regoff_t>(size);
	return regexec(&regex, copy.c_str(), groups, match, REG_STARTEND);
}

struct Field {
	size_t begin, end;  // end: where its separator starts, or the head's end
	bool ended;         // a separator after it was seen
};

// The fields of the head, up to field `needed` (0: all of them), into a
// vector kept from line to line.
const std::vector<Field> &split(const KeySpec &source, const char *head, size_t size, size_t needed)
{
	static thread_local std::vector<Field> fields;
	fields.clear();
	size_t at = 0;
	if (source.separator < 0) {
		for (;;) {
			while (at < size && is_blank(head[at]))
				++at;
			if (at == size)
				break;
			const size_t begin = at;
			while (at < size && !is_blank(head[at]))
				++at;
			fields.push_back({begin, at, at < size});
			if (fields.size() == needed)
				break;
		}
		return fields;
	}
	const char separator = static_cast<char>(source.separator);
	for (;;) {
		const size_t begin = at;
		while (at < size && head[at] != separator)
			++at;
		fields.push_back({begin, at, at < size});
		if (at == size || fields.size() == needed)
			break;
		++at;
	}
	return fields;
}

// One range of fields, the common case, is a piece of the line as it
// stands, separators and all: found in one pass, and not copied.
bool find_range(const KeySpec &source, const char *head, size_t size, bool whole,
                std::string_view *key)
{
	const FieldRange range = source.fields.front();
	const bool blanks = source.separator < 0;
	const char separator = static_cast<char>(source.separator);
	size_t at = 0, number = 0, begin = 0;
	for (;;) {
		if (blanks) {
			while (at < size && is_blank(head[at]))
				++at;
			if (at == size)
				break;  // no more fields
		}
		const size_t field = at;
		while (at < size && (blanks ? !is_blank(head[at]) : head[at] != separator))
			++at;
		++number;
		if (number == range.first)
			begin = field;
		const bool ended = at < size;  // a separator follows
		if (number == range.last) {
			if (!ended && !whole)
				return false;  // the field may go on in the next block
			*key = std::string_view(head + begin, at - begin);
			return true;
		}
		if (!ended)
			break;
		if (!blanks)
			++at;  // past the separator: the next field starts there, maybe empty
	}
	if (!whole)
		return false;
	// Too few fields: no key.  A range to the end runs to the line's end.
	if (number >= range.first && range.last == 0)
		*key = std::string_view(head + begin, size - begin);
	return true;
}

}  // namespace

bool find_key(const KeySpec &source, const char *head, size_t size, bool whole,
              std::string_view *key, std::string *scratch)
{
	*key = {};
	if (source.kind == KeySpec::Kind::regex) {
		if (!whole)
			return false;
		regmatch_t match[2];
		if (match_head(*source.regex, head, size, 2, match) != 0)
			return true;
		const regmatch_t &chosen = source.regex_has_group && match[1].rm_so >= 0 ? match[1] : match[0];
		*key = std::string_view(head + chosen.rm_so, static_cast<size_t>(chosen.rm_eo - chosen.rm_so));
		return true;
	}
	if (source.kind != KeySpec::Kind::fields)
		return true;
	if (source.fields.size() == 1)
		return find_range(source, head, size, whole, key);

	// The last field whose end decides the key (0: a range runs to the line's
	// end), and the fields a line must have for a key at all.
	size_t needed = 0, required = 0;
	bool to_end = false;
	for (const FieldRange &range : source.fields) {
		to_end = to_end || range.last == 0;
		needed = std::max(needed, range.last);
		required = std::max(required, range.last == 0 ? range.first : range.last);
	}
	if (to_end)
		needed = 0;
	const std::vector<Field> &fields = split(source, head, size, needed);
	if (!whole && (needed == 0 || fields.size() < needed || !fields[needed - 1].ended))
		return false;
	if (fields.size() < required)
		return true;

	// The chosen fields in order, each after the separator that followed the
	// field chosen before it.
	scratch->clear();
	size_t previous = SIZE_MAX;
	for (size_t i = 0; i < fields.size(); ++i) {
		const size_t number = i + 1;
		bool chosen = false;
		for (const FieldRange &range : source.fields)
			chosen = chosen || (number >= range.first && (range.last == 0 || number <= range.last));
		if (!chosen)
			continue;
		if (previous != SIZE_MAX) {
			const size_t separator_end = previous + 1 < fields.size() ? fields[previous + 1].begin
			                                                          : fields[previous].end;
			scratch->append(head + fields[previous].end, separator_end - fields[previous].end);
		}
		scratch->append(head + fields[i].begin, fields[i].end - fields[i].begin);
		previous = i;
	}
	*key = *scratch;
	return true;
}

bool matches(const regex_t &regex, const char *head, size_t size)
{
	regmatch_t match;
	return match_head(regex, head, size, 1, &match) == 0;
}

}  // namespace ratelimit
