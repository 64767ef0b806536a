// SPDX-License-Identifier: MIT
// The keys with the most lines held back, against an exact count of every key.
#include "top_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

using ratelimit::TopKeys;

// Skewed streams of many keys, in random weights: every count kept is at
// least its key's true count and over it by at most its excess, and every
// key with more than the total over the number of counters is kept.
TEST(RatelimitTopKeys, CountsStayWithinTheirBoundAndHeavyKeysAreKept)
{
	std::mt19937_64 random(7);
	for (int round = 0; round < 20; ++round) {
		TopKeys top;
		std::map<std::string, uint64_t> exact;
		uint64_t total = 0;
		const size_t distinct = 50 + random() % 2000;
		for (int i = 0; i < 20000; ++i) {
			// A few keys take most of the weight.
			const size_t n = random() % 2 ? random() % 8 : random() % distinct;
			const std::string key = "k" + std::to_string(n);
			const uint64_t weight = 1 + random() % 5;
			top.add(key, key, weight);
			exact[key] += weight;
			total += weight;
		}
		const std::vector<TopKeys::Entry> kept = top.top(TopKeys::kCounters);
		ASSERT_LE(kept.size(), TopKeys::kCounters);
		std::map<std::string, int> seen;
		for (const TopKeys::Entry &e : kept)
			EXPECT_EQ(++seen[e.key], 1) << e.key << " has two counters";
		for (size_t i = 0; i < kept.size(); ++i) {
			const TopKeys::Entry &e = kept[i];
			SCOPED_TRACE(e.key);
			EXPECT_GE(e.count, exact[e.key]);
			EXPECT_LE(e.count - e.excess, exact[e.key]);
			if (i > 0) {
				EXPECT_GE(kept[i - 1].count, e.count);
			}
		}
		for (const auto &[key, count] : exact) {
			if (count * TopKeys::kCounters <= total)
				continue;
			bool found = false;
			for (const TopKeys::Entry &e : kept)
				found = found || e.key == key;
			EXPECT_TRUE(found) << key << " with " << count << " of " << total;
		}
	}
}

// Keys told apart by their ids show as given, ties in the order of the keys.
TEST(RatelimitTopKeys, KeysAreToldApartByIdAndTiesGoByKey)
{
	TopKeys top;
	top.add("b", "b", 3);
	top.add("a", "a", 3);
	top.add("long1", "same", 1);
	top.add("long2", "same", 2);
	top.add("c", "c", 5);
	top.add("long1", "same", 1);
	const std::vector<TopKeys::Entry> kept = top.top(4);
	ASSERT_EQ(kept.size(), 4u);
	EXPECT_EQ(kept[0].key, "c");
	EXPECT_EQ(kept[1].key, "a");
	EXPECT_EQ(kept[2].key, "b");
	EXPECT_EQ(kept[3].key, "same");
	EXPECT_EQ(kept[3].count, 2u);
	EXPECT_EQ(top.top(10).size(), 5u);
}

// Once every counter is taken, a new key takes the least one, with its
// count as the excess.
TEST(RatelimitTopKeys, ANewKeyInheritsTheLeastCountAsItsExcess)
{
	TopKeys top;
	for (size_t i = 0; i < TopKeys::kCounters; ++i)
		top.add("k" + std::to_string(i), "k" + std::to_string(i), 10 + i);
	top.add("new", "new", 1);
	bool found = false;
	for (const TopKeys::Entry &e : top.top(TopKeys::kCounters)) {
		EXPECT_NE(e.key, "k0");  // the least, taken over
		if (e.key == "new") {
			found = true;
			EXPECT_EQ(e.count, 11u);
			EXPECT_EQ(e.excess, 10u);
		}
	}
	EXPECT_TRUE(found);
}

}  // namespace
