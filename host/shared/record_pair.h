// SPDX-License-Identifier: MIT
// Two 64-bit words that change together: loaded without a write, replaced
// by one compare-exchange of both.  Each architecture's way of replacing
// them lives in a header of its own; the way of loading them is common.
#pragma once

#include <cstdint>

namespace kern_rate::detail {

struct record_pair {
	std::uint64_t first;
	std::uint64_t second;
};

// The second word while a commit that cannot replace both at once writes
// them: its low half has the bit above INT_MAX set, which no committed
// count has (counts stop at INT_MAX); below it, the writer's process, and
// above, the window the record had.  So a reader can tell a writer that
// died mid-commit from one that is only slow, and restore the record.
inline constexpr std::uint64_t record_pair_mark_bit = 0x80000000u;

constexpr bool record_pair_is_busy(std::uint64_t second) noexcept
{
	return (second & record_pair_mark_bit) != 0;
}

constexpr std::uint64_t record_pair_mark(std::uint64_t second_before, std::uint32_t writer) noexcept
{
	return (second_before & 0xffffffff00000000u) | record_pair_mark_bit |
	       (writer & 0x7fffffffu);
}

constexpr std::uint32_t record_pair_writer(std::uint64_t mark) noexcept
{
	return static_cast<std::uint32_t>(mark) & 0x7fffffffu;
}

// Waits a while for a marked commit to end: yields, and, when the mark has
// stood for long, restores the record if its writer has died.
void record_pair_await(const std::uint64_t *words, std::uint64_t mark, unsigned tries) noexcept;

// A consistent snapshot: the second word is read before and after the
// first, and every commit changes the second word to a value it never had
// before, so two equal readings enclose a first word of the same record.
inline record_pair record_pair_load(const std::uint64_t *words) noexcept
{
	for (unsigned tries = 1;; ++tries) {
		const std::uint64_t second = __atomic_load_n(&words[1], __ATOMIC_ACQUIRE);
		const std::uint64_t first = __atomic_load_n(&words[0], __ATOMIC_ACQUIRE);
		if (!record_pair_is_busy(second) &&
		    __atomic_load_n(&words[1], __ATOMIC_ACQUIRE) == second)
			return {first, second};
		// Busy only while a marked commit writes.
		if (tries % 64 == 0 && record_pair_is_busy(second))
			record_pair_await(words, second, tries);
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
