// SPDX-License-Identifier: MIT
// SipHash, the keyed hash designed against hash flooding: SipHash-c-d with
// a 64- or 128-bit result (hi is 0 in the 64-bit form).  The key table uses
// SipHash-1-3, keyed per process, for its index, and its 128-bit form for
// the identity of long keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ratelimit {

struct SipKey {
	uint64_t k0, k1;
};

struct Hash128 {
	uint64_t lo, hi;
	bool operator==(const Hash128 &other) const { return lo == other.lo && hi == other.hi; }
	bool operator!=(const Hash128 &other) const { return !(*this == other); }
};

// c rounds per 8-byte word, d at the end; the 128-bit form when wide.
template <int kCompression, int kFinal, bool kWide>
Hash128 siphash(SipKey key, const void *data, size_t size);

// A key from the system's random source, new in each process.
SipKey random_sip_key();

inline Hash128 siphash13_128(SipKey key, const void *data, size_t size)
{
	return siphash<1, 3, true>(key, data, size);
}

}  // namespace ratelimit
