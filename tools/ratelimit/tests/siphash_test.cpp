// SPDX-License-Identifier: MIT
// SipHash against the reference vectors of its authors (key 00..0f,
// messages 00, 00 01, ...), which pin the rounds, the padding and both
// finalisations; and SipHash-1-3 keyed two ways gives two hashes.
#include "siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using ratelimit::Hash128;
using ratelimit::SipKey;

const SipKey kKey = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::vector<unsigned char> message(size_t size)
{
	std::vector<unsigned char> m(size);
	for (size_t i = 0; i < size; ++i)
		m[i] = static_cast<unsigned char>(i);
	return m;
}

TEST(SipHash, ReferenceVectors)
{
	EXPECT_EQ((ratelimit::siphash<2, 4, false>(kKey, nullptr, 0).lo), 0x726fdb47dd0e0e31ULL);
	EXPECT_EQ((ratelimit::siphash<2, 4, false>(kKey, nullptr, 0).hi), 0u);  // the 64-bit form
	// Every length of a last word, 1 to 7 bytes, and a whole word.
	const uint64_t kShort[] = {0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL,
	                           0x85676696d7fb7e2dULL, 0xcf2794e0277187b7ULL,
	                           0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL,
	                           0xab0200f58b01d137ULL, 0x93f5f5799a932462ULL};
	for (size_t size = 1; size <= 8; ++size) {
		const std::vector<unsigned char> m = message(size);
		EXPECT_EQ((ratelimit::siphash<2, 4, false>(kKey, m.data(), size).lo),
		          kShort[size - 1])
		    << size;
	}
	const std::vector<unsigned char> fifteen = message(15);
	EXPECT_EQ((ratelimit::siphash<2, 4, false>(kKey, fifteen.data(), 15).lo),
	          0xa129ca6149be45e5ULL);
	// The 128-bit form of the empty message, its bytes little-endian.
	const Hash128 wide = ratelimit::siphash<2, 4, true>(kKey, nullptr, 0);
	EXPECT_EQ(wide.lo, 0xe6a825ba047f81a3ULL);
	EXPECT_EQ(wide.hi, 0x930255c71472f66dULL);
}

TEST(SipHash, TheKeyChangesEveryHash)
{
	const std::vector<unsigned char> m = message(40);
	for (size_t size = 0; size < m.size(); ++size) {
		const Hash128 a = ratelimit::siphash13_128(kKey, m.data(), size);
		const Hash128 b = ratelimit::siphash13_128({kKey.k0 ^ 1, kKey.k1}, m.data(), size);
		EXPECT_FALSE(a == b) << size;
		EXPECT_FALSE(a == ratelimit::siphash13_128(kKey, m.data(), size + 1)) << size;
	}
}

// A long key's identity is both halves: keys whose hashes share one are
// still two keys.
TEST(SipHash, WideHashesAreEqualOnlyInBothHalves)
{
	EXPECT_TRUE((Hash128{1, 2} == Hash128{1, 2}));
	EXPECT_FALSE((Hash128{1, 2} == Hash128{1, 3}));
	EXPECT_FALSE((Hash128{1, 2} == Hash128{0, 2}));
}

}  // namespace
