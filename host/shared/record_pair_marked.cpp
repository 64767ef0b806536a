// SPDX-License-Identifier: MIT
// Machines without a compare-exchange of two words: the second word, taken
// from the value expected to busy, is the commit's lock, and readers wait
// while it is held.
#include "record_pair.h"

namespace kern_rate::detail {

bool record_pair_compare_exchange_marked(std::uint64_t *words, record_pair expected,
                                         record_pair desired) noexcept
{
	std::uint64_t second = expected.second;
	if (!__atomic_compare_exchange_n(&words[1], &second, record_pair_busy, false,
	                                 __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		return false;
	// The second word names the record whole, so the first is expected's.
	__atomic_store_n(&words[0], desired.first, __ATOMIC_RELEASE);
	__atomic_store_n(&words[1], desired.second, __ATOMIC_RELEASE);
	return true;
}

}  // namespace kern_rate::detail
