// SPDX-License-Identifier: MIT
// The short keys' hash takes in every byte and the length, reads no byte
// past the key (each key is hashed from a buffer of exactly its size, which
// the sanitized build checks), and depends on its seed; and it stays the
// same hash from build to build, as known answers pin it.
#include "short_key_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace {

using ratelimit::AesKeys;

uint64_t hash_exactly(const AesKeys &keys, const std::string &key)
{
	const std::unique_ptr<char[]> bytes(new char[key.size() + (key.empty() ? 1 : 0)]);
	key.copy(bytes.get(), key.size());
	return ratelimit::short_key_hash(keys, bytes.get(), key.size());
}

TEST(ShortKeyHash, EveryByteAndTheLengthCount)
{
	if (!ratelimit::short_key_hash_available())
		GTEST_SKIP() << "this CPU has no AES instructions";
	const AesKeys keys = ratelimit::aes_keys_from({1, 2});
	std::set<uint64_t> seen;
	size_t hashed = 0;
	for (size_t length = 0; length <= 16; ++length) {
		const std::string zeros(length, '\0');
		seen.insert(hash_exactly(keys, zeros));  // zeros of each length differ
		++hashed;
		for (size_t at = 0; at < length; ++at)
			for (const int bit : {0, 7}) {
				std::string flipped = zeros;
				flipped[at] = static_cast<char>(1 << bit);
				seen.insert(hash_exactly(keys, flipped));
				++hashed;
			}
	}
	EXPECT_EQ(seen.size(), hashed);
	EXPECT_NE(hash_exactly(keys, "user1"),
	          hash_exactly(ratelimit::aes_keys_from({1, 3}), "user1"));
}

// Under the round keys of one seed: g++ and clang++, -O0 to -O2.
TEST(ShortKeyHash, KnownAnswers)
{
	if (!ratelimit::short_key_hash_available())
		GTEST_SKIP() << "this CPU has no AES instructions";
	const AesKeys keys =
	    ratelimit::aes_keys_from({0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL});
	const struct {
		const char *key;
		uint64_t hash;
	} answers[] = {
	    {"", 0x9cb42498fda8bf21ULL},
	    {"a", 0x8455880eab3b78a7ULL},
	    {"user1", 0x4dbe9791d9d2091cULL},
	    {"k0000001", 0x90348820b46d1c58ULL},
	    {"0123456789abcdef", 0x73d5ff7ca4dcfac9ULL},
	};
	for (const auto &a : answers)
		EXPECT_EQ(hash_exactly(keys, a.key), a.hash) << a.key;
}

}  // namespace
