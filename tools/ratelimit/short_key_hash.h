// SPDX-License-Identifier: MIT
// A keyed hash for keys of at most 16 bytes, on the CPU's AES rounds: the
// key's length through one round, its bytes through three more, under
// four secret round keys.
// About a fifth of SipHash-1-3's instructions for such a key.  As with
// SipHash, keys that collide under one process's round keys are not known
// to collide under another's; unlike SipHash it has no proof of strength
// as a pseudo-random function, so it guards the index's spread, not
// secrets.
#pragma once

#include "siphash.h"

#include <cstddef>
#include <cstdint>

namespace ratelimit {

struct AesKeys {
	uint64_t words[8];  // four 128-bit round keys, low word first
};

// Whether this CPU has the AES instructions the hash needs.
bool short_key_hash_available();
// Round keys drawn from a SipHash key, so that one seed fixes both hashes.
AesKeys aes_keys_from(SipKey seed);
// The hash of size <= 16 bytes at p; only where short_key_hash_available().
uint64_t short_key_hash(const AesKeys &keys, const char *p, size_t size);

}  // namespace ratelimit
