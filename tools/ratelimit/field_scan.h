// SPDX-License-Identifier: MIT
// Fields' ends found sixteen bytes at a time: blanks (as awk splits) or one
// separator byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ratelimit {
namespace scan {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bit i set when p[i] is a blank (or, when !kBlanks, the separator), for
// sixteen bytes; fields are short, so one mask usually finds a field's end.
template <bool kBlanks>
inline uint32_t separator_mask(const char *p, char separator)
{
#ifdef __SSE2__
	const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
	const __m128i hits = kBlanks ? _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
	                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))
	                             : _mm_cmpeq_epi8(bytes, _mm_set1_epi8(separator));
	return static_cast<uint32_t>(_mm_movemask_epi8(hits));
#else
	uint32_t mask = 0;
	for (int i = 0; i < 16; ++i)
		mask |= static_cast<uint32_t>(kBlanks ? is_blank(p[i]) : p[i] == separator) << i;
	return mask;
#endif
}

// The first separator at or after at, or size.
template <bool kBlanks>
inline size_t field_end(const char *head, size_t at, size_t size, char separator)
{
	for (; at + 16 <= size; at += 16)
		if (const uint32_t mask = separator_mask<kBlanks>(head + at, separator))
			return at + static_cast<size_t>(__builtin_ctz(mask));
	while (at < size && !(kBlanks ? is_blank(head[at]) : head[at] == separator))
		++at;
	return at;
}

// The first byte at or after at that is not a blank, or size.
inline size_t past_blanks(const char *head, size_t at, size_t size)
{
	for (; at + 16 <= size; at += 16)
		if (const uint32_t mask = ~separator_mask<true>(head + at, ' ') & 0xffff)
			return at + static_cast<size_t>(__builtin_ctz(mask));
	while (at < size && is_blank(head[at]))
		++at;
	return at;
}

// The first field of a whole line of size bytes, when one load of sixteen
// bytes finds it: the line and what follows it in the block hold at least
// sixteen readable bytes, and the field ends within them.  Else nothing,
// and the general scan takes the line.
template <bool kBlanks>
inline bool first_field(const char *line, size_t size, size_t readable, char separator,
                        std::string_view *field)
{
#ifdef __SSE2__
	if (readable < 16)
		return false;
	// Past the line's end, every byte ends a field.
	const uint32_t beyond = size >= 16 ? 0 : 0xffffu << size & 0xffff;
	const uint32_t ends = separator_mask<kBlanks>(line, separator) | beyond;
	uint32_t begin = 0;
	if (kBlanks) {
		const uint32_t starts = ~ends & 0xffff;
		if (starts == 0)
			return size < 16 ? (*field = std::string_view(), true) : false;
		begin = static_cast<uint32_t>(__builtin_ctz(starts));
	}
	const uint32_t after = ends >> begin << begin;
	if (after == 0)
		return false;
	const size_t end = static_cast<size_t>(__builtin_ctz(after));
	*field = std::string_view(line + begin, end - begin);
	return true;
#else
	(void)line, (void)size, (void)readable, (void)separator, (void)field;
	return false;
#endif
}

}  // namespace scan
}  // namespace ratelimit
