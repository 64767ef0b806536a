// SPDX-License-Identifier: MIT
// Short runs of bytes read as words, little-endian whatever the machine,
// without a loop or a library call: for hashing and comparing short keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ratelimit {

template <class Word>
inline Word load_le(const void *p)
{
	Word m;
	std::memcpy(&m, p, sizeof m);  // one move where the machine has one
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	if constexpr (sizeof m == 8)
		m = __builtin_bswap64(m);
	else
		m = __builtin_bswap32(m);
#endif
	return m;
}

// The n < 8 bytes at p as the low bytes of a word: two loads that overlap
// for 4 to 7 bytes, the first, middle and last byte for 1 to 3
// (overlapping bytes sit at the same place in both, so | joins them).
inline uint64_t load_tail(const unsigned char *p, size_t n)
{
	if (n >= 4)
		return load_le<uint32_t>(p) | static_cast<uint64_t>(load_le<uint32_t>(p + n - 4))
		                                  << (8 * (n - 4));
	if (n == 0)
		return 0;
	return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[n / 2]) << (8 * (n / 2)) |
	       static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1));
}

// Whether n bytes at a and at b are the same; inline up to 16 bytes.
inline bool same_bytes(const char *a, const char *b, size_t n)
{
	const auto *x = reinterpret_cast<const unsigned char *>(a);
	const auto *y = reinterpret_cast<const unsigned char *>(b);
	if (n < 8)
		return load_tail(x, n) == load_tail(y, n);
	if (n <= 16)
		return load_le<uint64_t>(x) == load_le<uint64_t>(y) &&
		       load_le<uint64_t>(x + n - 8) == load_le<uint64_t>(y + n - 8);
	return std::memcmp(a, b, n) == 0;
}

}  // namespace ratelimit
