// SPDX-License-Identifier: MIT
// Targets without a two-word compare-exchange: i686, armhf and the rest.
#pragma once

#include "record_pair.h"

namespace kern_rate::detail {

inline bool record_pair_compare_exchange(std::uint64_t *words, record_pair expected,
                                         record_pair desired) noexcept
{
	return record_pair_compare_exchange_marked(words, expected, desired);
}

inline bool record_pair_is_lock_free() noexcept { return false; }

}  // namespace kern_rate::detail
