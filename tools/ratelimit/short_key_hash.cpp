// SPDX-License-Identifier: MIT
#include "short_key_hash.h"

#include "byte_loads.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ratelimit {

AesKeys aes_keys_from(SipKey seed)
{
	AesKeys keys;
	for (uint64_t i = 0; i < 4; ++i) {
		const Hash128 h = siphash13_128(seed, &i, sizeof i);
		keys.words[2 * i] = h.lo;
		keys.words[2 * i + 1] = h.hi;
	}
	return keys;
}

#if defined(__x86_64__)

bool short_key_hash_available() { return __builtin_cpu_supports("aes"); }

// Built for the AES instructions alone, so the rest of the program runs on
// any CPU of its architecture; called only where the CPU has them.
[[gnu::target("aes,sse2")]] uint64_t short_key_hash(const AesKeys &keys, const char *p, size_t size)
{
	const auto *bytes = reinterpret_cast<const unsigned char *>(p);
	// The bytes as two words: for 8 to 16 the first and the last eight,
	// which overlap; below 8 the low bytes of one.  Of one length, distinct
	// keys give distinct words.
	uint64_t lo, hi = 0;
	if (size >= 8) {
		lo = load_le<uint64_t>(bytes);
		hi = load_le<uint64_t>(bytes + size - 8);
	} else {
		lo = load_tail(bytes, size);
	}
	const auto round_key = [&](int i) {
		return _mm_loadu_si128(reinterpret_cast<const __m128i *>(keys.words + 2 * i));
	};
	// The length through a round of its own, so that keys of two lengths
	// start from unrelated states (an xor of the length alone lets a key's
	// bytes cancel it).
	const __m128i start = _mm_aesenc_si128(
	    _mm_xor_si128(round_key(0), _mm_set1_epi64x(static_cast<long long>(size))),
	    round_key(1));
	__m128i x = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
	x = _mm_aesenc_si128(_mm_xor_si128(x, start), round_key(2));
	x = _mm_aesenc_si128(x, round_key(3));
	x = _mm_aesenc_si128(x, round_key(1));
	return static_cast<uint64_t>(_mm_cvtsi128_si64(x)) ^
	       static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
}

#else

bool short_key_hash_available() { return false; }

uint64_t short_key_hash(const AesKeys &keys, const char *p, size_t size)
{
	// Never called: SipHash serves where the CPU has no AES rounds.
	return siphash<1, 3, false>({keys.words[0], keys.words[1]}, p, size).lo;
}

#endif

}  // namespace ratelimit
