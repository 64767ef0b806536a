/* SPDX-License-Identifier: MIT */
// Finds the newlines of a block in order, sixteen bytes at a time: for short
// lines far cheaper than one memchr call per line.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ratelimit {

class NewlineScanner {
public:
	NewlineScanner(const char *data, size_t size) : data_(data), size_(size) {}

	// The next newline, or nullptr when the block has no more.
	const char *next()
	{
		while (mask_ == 0) {
			if (offset_ >= size_)
				return nullptr;
			mask_ = newline_mask(data_ + offset_, size_ - offset_);
			chunk_ = offset_;
			offset_ += 16;
		}
		const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask_));
		mask_ &= mask_ - 1;
		return data_ + chunk_ + bit;
	}

private:
	// Bit i set when p[i] is a newline, for the first min(16, left) bytes.
	static uint32_t newline_mask(const char *p, size_t left)
	{
#ifdef __SSE2__
		if (left >= 16) {
			const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
			return static_cast<uint32_t>(
			    _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
		}
#endif
		uint32_t mask = 0;
		for (size_t i = 0; i < left && i < 16; ++i)
			mask |= static_cast<uint32_t>(p[i] == '\n') << i;
		return mask;
	}

	const char *data_;
	size_t size_;
	size_t offset_ = 0;  // the next chunk to load
	size_t chunk_ = 0;   // the chunk mask_ describes
	uint32_t mask_ = 0;
};

// The newlines among size bytes: a chunk's count fits a byte, and a loop of
// that shape is one the compiler turns into vector code.
inline size_t count_newlines(const char *p, size_t size)
{
	size_t count = 0, at = 0;
	for (; at + 64 <= size; at += 64) {
		unsigned char in_chunk = 0;
		for (size_t i = 0; i < 64; ++i)
			in_chunk = static_cast<unsigned char>(in_chunk + (p[at + i] == '\n'));
		count += in_chunk;
	}
	for (; at < size; ++at)
		count += p[at] == '\n';
	return count;
}

}  // namespace ratelimit
