// SPDX-License-Identifier: MIT
// x86-64: cmpxchg16b, which the file that includes this is compiled for
// (-mcx16, inside this archive alone), used only when the processor has it;
// the first AMD64 processors lack it.
#pragma once

#include "record_pair.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>

namespace kern_rate::detail {

namespace {

// 0 until asked, then 1 with cmpxchg16b and 2 without.
std::atomic<int> cmpxchg16b_state{0};

[[gnu::cold]] int probe_cmpxchg16b() noexcept
{
	unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
	const int state = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_CMPXCHG16B) ? 1 : 2;
	cmpxchg16b_state.store(state, std::memory_order_relaxed);
	return state;
}

inline bool has_cmpxchg16b() noexcept
{
	const int state = cmpxchg16b_state.load(std::memory_order_relaxed);
	return (state != 0 ? state : probe_cmpxchg16b()) == 1;
}

}  // namespace

inline bool record_pair_compare_exchange(std::uint64_t *words, record_pair expected,
                                         record_pair desired) noexcept
{
	if (!has_cmpxchg16b())
		return record_pair_compare_exchange_marked(words, expected, desired);
	unsigned __int128 old_value, new_value;
	std::memcpy(&old_value, &expected, sizeof old_value);
	std::memcpy(&new_value, &desired, sizeof new_value);
	// The __sync form is inlined as lock cmpxchg16b; the __atomic one would
	// call libatomic.
	return __sync_bool_compare_and_swap(reinterpret_cast<unsigned __int128 *>(words), old_value,
	                                    new_value);
}

inline bool record_pair_is_lock_free() noexcept { return has_cmpxchg16b(); }

}  // namespace kern_rate::detail
