// SPDX-License-Identifier: MIT
#include "top_keys.h"

#include <algorithm>

namespace ratelimit {

// Positions in counters_ link the two indexes, by_id_ and by_count_; they stay valid because
// counters are appended or overwritten in place, never moved or removed.
void TopKeys::add(std::string_view id, std::string_view key, uint64_t weight)
{
	size_t at;
	const auto known = by_id_.find(std::string(id));
	if (known != by_id_.end()) {
		at = known->second;
		// The set finds a pair by its count, so the old pair must go before the count changes.
		by_count_.erase({counters_[at].entry.count, at});
		counters_[at].entry.count += weight;
	} else if (counters_.size() < kCounters) {
		at = counters_.size();
		counters_.push_back({std::string(id), {std::string(key), weight, 0}});
		by_id_.emplace(id, at);
	} else {
		// The least counter goes to the new key, its count as the excess.
		at = by_count_.begin()->second;
		by_count_.erase(by_count_.begin());
		Counter &c = counters_[at];
		// Needs the old id, so it precedes the overwrite of c.
		by_id_.erase(c.id);
		const uint64_t least = c.entry.count;
		// With least 7 and weight 2, the newcomer gets count 9 and excess 7, so 2 is certain.
		c = {std::string(id), {std::string(key), least + weight, least}};
		by_id_.emplace(id, at);
	}
	by_count_.insert({counters_[at].entry.count, at});
}

std::vector<TopKeys::Entry> TopKeys::top(size_t n) const
{
	std::vector<Entry> entries;
	for (const Counter &c : counters_)
		entries.push_back(c.entry);
	const auto ranks_before = [](const Entry &a, const Entry &b) {
		// Cannot wrap below zero: excess starts no larger than count, and only count grows
		// afterwards.
		const uint64_t certain_a = a.count - a.excess, certain_b = b.count - b.excess;
		if (certain_a != certain_b)
			return certain_a > certain_b;
		return a.count != b.count ? a.count > b.count : a.key < b.key;
	};
	if (entries.size() > n) {
		std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n),
		                  entries.end(), ranks_before);
		entries.resize(n);
	} else {
		std::sort(entries.begin(), entries.end(), ranks_before);
	}
	return entries;
}

}  // namespace ratelimit
