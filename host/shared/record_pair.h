// SPDX-License-Identifier: MIT
// Two 64-bit words that change together: loaded without a write, replaced
// by one compare-exchange of both.  Each architecture's way of replacing
// them lives in a header of its own; the way of loading them is common.
#pragma once

#include <cstdint>
#include <thread>

namespace kern_rate::detail {

struct record_pair {
	std::uint64_t first;
	std::uint64_t second;
};

// The second word while a commit that cannot replace both at once is
// writing them.  No committed record has it: its low half would be a count
// of 2^32 - 1, and counts stop at INT_MAX.
inline constexpr std::uint64_t record_pair_busy = UINT64_MAX;

// A consistent snapshot: the second word is read before and after the
// first, and every commit changes the second word to a value it never had
// before, so two equal readings enclose a first word of the same record.
inline record_pair record_pair_load(const std::uint64_t *words) noexcept
{
	for (unsigned tries = 1;; ++tries) {
		const std::uint64_t second = __atomic_load_n(&words[1], __ATOMIC_ACQUIRE);
		const std::uint64_t first = __atomic_load_n(&words[0], __ATOMIC_ACQUIRE);
		if (second != record_pair_busy &&
		    __atomic_load_n(&words[1], __ATOMIC_ACQUIRE) == second)
			return {first, second};
		// Busy only while a marked commit writes; yield if its writer was
		// descheduled meanwhile.
		if (tries % 64 == 0)
			std::this_thread::yield();
	}
}

// Each architecture's record_pair_arch.h (in a folder of its own) defines
//   bool record_pair_compare_exchange(words, expected, desired): replaces
//     both 16-byte aligned words with desired if they still hold expected;
//   bool record_pair_is_lock_free(): whether that is lock-free here.

// The fallback: mark the second word busy, write the first, then the second.
bool record_pair_compare_exchange_marked(std::uint64_t *words, record_pair expected,
                                         record_pair desired) noexcept;

}  // namespace kern_rate::detail
