// SPDX-License-Identifier: MIT
#include "key.h"

#include "field_scan.h"

#include <algorithm>
#include <cstdint>

namespace ratelimit {

using scan::field_end;
using scan::is_blank;
using scan::past_blanks;

void append_piece(std::string *key, std::string_view piece)
{
	for (const char c : piece) {
		if (c == kJoin || c == kEscape)
			*key += kEscape;
		*key += c;
	}
}

KeyFinder::KeyFinder(const KeySpec &source, const MemberPath *extra_member)
    : source_(source), blanks_(source.separator < 0),
      first_field_(source.kind == KeySpec::Kind::fields && source.fields.size() == 1 &&
                   source.fields.front().first == 1 && source.fields.front().last == 1),
      separator_(static_cast<char>(source.separator)), needed_(0), required_(0),
      chosen_beyond_(false), json_(source.members, extra_member)
{
	bool to_end = false;
	size_t last = 0;
	for (const FieldRange &range : source_.fields) {
		to_end = to_end || range.last == 0;
		last = std::max(last, range.last == 0 ? range.first : range.last);
		needed_ = std::max(needed_, range.last);
		required_ = std::max(required_, range.last == 0 ? range.first : range.last);
	}
	if (to_end)
		needed_ = 0;
	chosen_.assign(last, false);
	for (const FieldRange &range : source_.fields) {
		const size_t end = range.last == 0 ? last : range.last;
		for (size_t n = range.first; n <= end; ++n)
			chosen_[n - 1] = true;
		chosen_beyond_ = chosen_beyond_ || range.last == 0;
	}
	if (source_.regex != nullptr) {
		const size_t count = static_cast<size_t>(source_.regex->groups());
		for (size_t g = 1; g <= count; ++g) {
			bool chosen = source_.groups.empty();
			for (const FieldRange &range : source_.groups)
				chosen = chosen ||
				         (g >= range.first && (range.last == 0 || g <= range.last));
			if (chosen)
				groups_.push_back(g);
		}
	}
}

inline bool KeyFinder::is_separator(char c) const
{
	return blanks_ ? is_blank(c) : c == separator_;
}

std::optional<std::string_view> KeyFinder::find(const char *head, size_t size, bool whole, bool cut)
{
	switch (source_.kind) {
	case KeySpec::Kind::none:
		return std::string_view();
	case KeySpec::Kind::regex: {
		if (!whole)
			return std::nullopt;
		if (!source_.regex->find(head, size, cut, &found_))
			return std::string_view();
		return regex_key();
	}
	case KeySpec::Kind::json:
		if (!whole)
			return std::nullopt;
		return json_.find(head, size);
	case KeySpec::Kind::fields:
		break;
	}
	if (source_.fields.size() == 1)
		return find_range(head, size, whole);
	return find_list(head, size, whole);
}

// The whole match, one group as it stands, or several groups joined.
std::string_view KeyFinder::regex_key()
{
	if (source_.regex->groups() == 0)
		return found_[0];
	if (groups_.size() == 1)
		return found_[groups_[0]];
	pieced_.clear();
	for (size_t i = 0; i < groups_.size(); ++i) {
		if (i > 0)
			pieced_ += kJoin;
		append_piece(&pieced_, found_[groups_[i]]);
	}
	return pieced_;
}

std::optional<std::string_view> KeyFinder::find_range(const char *head, size_t size,
                                                      bool whole) const
{
	return blanks_ ? find_range_split<true>(head, size, whole)
	               : find_range_split<false>(head, size, whole);
}

// One range of fields, the common case, is a piece of the line as it
// stands, separators and all: found in one pass, and not copied.  One loop
// for each way of splitting keeps the choice out of the scan.
template <bool kBlanks>
std::optional<std::string_view> KeyFinder::find_range_split(const char *head, size_t size,
                                                            bool whole) const
{
	const FieldRange range = source_.fields.front();
	size_t at = 0, number = 0, begin = 0, last_end = 0;
	for (;;) {
		if (kBlanks) {
			at = past_blanks(head, at, size);
			if (at == size)
				break;  // no more fields
		}
		const size_t field = at;
		at = field_end<kBlanks>(head, at, size, separator_);
		++number;
		last_end = at;
		if (number == range.first)
			begin = field;
		const bool ended = at < size;  // a separator follows
		if (number == range.last) {
			if (!ended && !whole)
				return std::nullopt;  // the field may go on in the next block
			return std::string_view(head + begin, at - begin);
		}
		if (!ended)
			break;
		if (!kBlanks)
			++at;  // past the separator: the next field starts there, maybe empty
	}
	if (!whole)
		return std::nullopt;
	// Too few fields: no key.  A range to the end runs to the end of the
	// last field: blanks after it separate nothing, as in the list form;
	// after a separator byte there is one more field, maybe empty.
	if (number >= range.first && range.last == 0)
		return std::string_view(head + begin, (kBlanks ? last_end : size) - begin);
	return std::string_view();
}

// The fields of the head, up to field needed_ (0: all of them).
void KeyFinder::split(const char *head, size_t size)
{
	fields_.clear();
	size_t at = 0;
	if (blanks_) {
		for (;;) {
			while (at < size && is_blank(head[at]))
				++at;
			if (at == size)
				break;
			const size_t begin = at;
			while (at < size && !is_blank(head[at]))
				++at;
			fields_.push_back({begin, at, at < size});
			if (fields_.size() == needed_)
				break;
		}
		return;
	}
	for (;;) {
		const size_t begin = at;
		while (at < size && !is_separator(head[at]))
			++at;
		fields_.push_back({begin, at, at < size});
		if (at == size || fields_.size() == needed_)
			break;
		++at;
	}
}

std::optional<std::string_view> KeyFinder::find_list(const char *head, size_t size, bool whole)
{
	split(head, size);
	if (!whole && (needed_ == 0 || fields_.size() < needed_ || !fields_[needed_ - 1].ended))
		return std::nullopt;
	if (fields_.size() < required_)
		return std::string_view();

	// The chosen fields in order, each after the separator that followed the
	// field chosen before it.
	pieced_.clear();
	size_t previous = SIZE_MAX;
	for (size_t i = 0; i < fields_.size(); ++i) {
		if (i < chosen_.size() ? !chosen_[i] : !chosen_beyond_)
			continue;
		if (previous != SIZE_MAX) {
			// Up to the field after it, which exists: field i comes later.
			const size_t separator_end = fields_[previous + 1].begin;
			pieced_.append(head + fields_[previous].end,
			               separator_end - fields_[previous].end);
		}
		pieced_.append(head + fields_[i].begin, fields_[i].end - fields_[i].begin);
		previous = i;
	}
	return std::string_view(pieced_);
}

}  // namespace ratelimit
