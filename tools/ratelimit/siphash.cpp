// SPDX-License-Identifier: MIT
#include "siphash.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace ratelimit {

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
	uint64_t v0, v1, v2, v3;

	void round()
	{
		v0 += v1;
		v1 = rotl(v1, 13);
		v1 ^= v0;
		v0 = rotl(v0, 32);
		v2 += v3;
		v3 = rotl(v3, 16);
		v3 ^= v2;
		v0 += v3;
		v3 = rotl(v3, 21);
		v3 ^= v0;
		v2 += v1;
		v1 = rotl(v1, 17);
		v1 ^= v2;
		v2 = rotl(v2, 32);
	}

	template <int kRounds>
	void absorb(uint64_t m)
	{
		v3 ^= m;
		for (int i = 0; i < kRounds; ++i)
			round();
		v0 ^= m;
	}

	template <int kRounds>
	uint64_t squeeze(uint64_t mark)
	{
		v2 ^= mark;
		for (int i = 0; i < kRounds; ++i)
			round();
		return v0 ^ v1 ^ v2 ^ v3;
	}
};

// Little-endian loads, whatever the machine: one move where it is one.
template <class Word>
inline Word load(const unsigned char *p)
{
	Word m;
	std::memcpy(&m, p, sizeof m);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	if constexpr (sizeof m == 8)
		m = __builtin_bswap64(m);
	else
		m = __builtin_bswap32(m);
#endif
	return m;
}

// The n < 8 bytes at p as the low bytes of a word, without a loop: two
// loads that overlap for 4 to 7 bytes, the first, middle and last byte for
// 1 to 3 (overlapping bytes sit at the same place in both, so | joins them).
inline uint64_t load_tail(const unsigned char *p, size_t n)
{
	if (n >= 4)
		return load<uint32_t>(p) | static_cast<uint64_t>(load<uint32_t>(p + n - 4)) << (8 * (n - 4));
	if (n == 0)
		return 0;
	return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[n / 2]) << (8 * (n / 2)) |
	       static_cast<uint64_t>(p[n - 1]) << (8 * (n - 1));
}

}  // namespace

template <int kCompression, int kFinal, bool kWide>
Hash128 siphash(SipKey key, const void *data, size_t size)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	State s = {key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
	           key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
	if (kWide)
		s.v1 ^= 0xee;
	const size_t words = size / 8;
	for (size_t i = 0; i < words; ++i)
		s.absorb<kCompression>(load<uint64_t>(p + 8 * i));
	s.absorb<kCompression>(static_cast<uint64_t>(size) << 56 | load_tail(p + 8 * words, size % 8));
	Hash128 out;
	out.lo = s.squeeze<kFinal>(kWide ? 0xee : 0xff);
	out.hi = kWide ? (s.v1 ^= 0xdd, s.squeeze<kFinal>(0)) : 0;
	return out;
}

SipKey random_sip_key()
{
	SipKey key;
	if (getrandom(&key, sizeof key, 0) == static_cast<ssize_t>(sizeof key))
		return key;
	// No random source (a kernel before 3.17): what differs from run to run.
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return {static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32),
	        static_cast<uint64_t>(now.tv_sec) ^ reinterpret_cast<uintptr_t>(&key)};
}

template Hash128 siphash<1, 3, true>(SipKey, const void *, size_t);
template Hash128 siphash<1, 3, false>(SipKey, const void *, size_t);
template Hash128 siphash<2, 4, true>(SipKey, const void *, size_t);
template Hash128 siphash<2, 4, false>(SipKey, const void *, size_t);

}  // namespace ratelimit
