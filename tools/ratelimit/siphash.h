// SPDX-License-Identifier: MIT
// SipHash, the keyed hash designed against hash flooding: SipHash-c-d with
// a 64- or 128-bit result (hi is 0 in the 64-bit form).  The key table uses
// SipHash-1-3, keyed per process, for its index, and its 128-bit form for
// the identity of long keys.  Inline, so that a short key costs a few
// rounds and no call.
#pragma once

#include "byte_loads.h"

#include <cstddef>
#include <cstdint>

namespace ratelimit {

struct SipKey {
	uint64_t k0, k1;
};

struct Hash128 {
	uint64_t lo, hi;
	bool operator==(const Hash128 &other) const { return lo == other.lo && hi == other.hi; }
};

namespace sip {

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

}  // namespace sip

// c rounds per 8-byte word, d at the end; the 128-bit form when wide.
template <int kCompression, int kFinal, bool kWide>
[[gnu::always_inline]] inline Hash128 siphash(SipKey key, const void *data, size_t size)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	sip::State s = {key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
	                key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
	if (kWide)
		s.v1 ^= 0xee;
	const size_t words = size / 8;
	for (size_t i = 0; i < words; ++i)
		s.absorb<kCompression>(load_le<uint64_t>(p + 8 * i));
	s.absorb<kCompression>(static_cast<uint64_t>(size) << 56 |
	                       load_tail(p + 8 * words, size % 8));
	Hash128 out;
	out.lo = s.squeeze<kFinal>(kWide ? 0xee : 0xff);
	out.hi = kWide ? (s.v1 ^= 0xdd, s.squeeze<kFinal>(0)) : 0;
	return out;
}

// A key from the system's random source, new in each process.
SipKey random_sip_key();

inline Hash128 siphash13_128(SipKey key, const void *data, size_t size)
{
	return siphash<1, 3, true>(key, data, size);
}

}  // namespace ratelimit
