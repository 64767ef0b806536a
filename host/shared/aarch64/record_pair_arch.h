// SPDX-License-Identifier: MIT
// AArch64: casp where the processor has LSE, an exclusive pair otherwise;
// libgcc chooses at run time (outline atomics), with no lock either way.
#pragma once

#include "record_pair.h"

#include <cstring>

namespace kern_rate::detail {

inline bool record_pair_compare_exchange(std::uint64_t *words, record_pair expected,
                                         record_pair desired) noexcept
{
	unsigned __int128 old_value, new_value;
	std::memcpy(&old_value, &expected, sizeof old_value);
	std::memcpy(&new_value, &desired, sizeof new_value);
	// The __sync form calls libgcc's __aarch64_cas16_sync; the __atomic one
	// would call libatomic, which takes a lock for 16 bytes.
	return __sync_bool_compare_and_swap(reinterpret_cast<unsigned __int128 *>(words), old_value,
	                                    new_value);
}

inline bool record_pair_is_lock_free() noexcept { return true; }

}  // namespace kern_rate::detail
