// SPDX-License-Identifier: MIT
// The keys with the most lines suppressed, in bounded memory whatever the
// number of keys: Space-Saving (Metwally, Agrawal and El Abbadi, 2005) over
// a fixed number of counters.  A key not among them takes the counter with
// the least count, which it inherits as its possible excess; so a count is
// never below the key's true one and over it by at most its excess (at most
// total / kCounters), and every key with more than total / kCounters lines
// is kept.  Keys are ranked by what is certain, count less excess: a key
// with more than a hundredth of the total is then among the first ten
// whenever at most ten keys have more than 1/100 - 1/kCounters of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ratelimit {

class TopKeys {
public:
	static constexpr size_t kCounters = 1000;

	struct Entry {
		std::string key;  // as given to add(): what a report shows of it
		uint64_t count;   // at least the true count
		uint64_t excess;  // count minus the true count is at most this
	};

	// weight more lines of the key told apart by id.
	void add(std::string_view id, std::string_view key, uint64_t weight);
	// At most n keys, the largest certain count (count - excess) first, then
	// the largest count, ties in the order of their keys.
	std::vector<Entry> top(size_t n) const;

private:
	struct Counter {
		std::string id;
		Entry entry;
	};
	std::vector<Counter> counters_;
	std::unordered_map<std::string, size_t> by_id_;
	std::set<std::pair<uint64_t, size_t>> by_count_;  // (count, counter), the least first
};

}  // namespace ratelimit
