// SPDX-License-Identifier: MIT
// The keys with the most lines held back, against an exact count of every key.
#include "top_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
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
				EXPECT_GE(kept[i - 1].count - kept[i - 1].excess,
				          e.count - e.excess);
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

// The promise of the summary: every key with more than a hundredth of the
// lines is among the first ten whenever at most ten keys have more than
// 1/100 - 1/kCounters of them.  Held against exact counts on the orders
// that broke a ranking by upper bounds, and on streams built to push the
// heavy keys' counters furthest over: the heavy keys come last, one line at
// a time, after a flood of keys seen once.
struct Stream {
	const char *name;
	std::vector<std::pair<std::string, uint64_t>> adds;  // (key, lines) in order
};

void expect_heavy_keys_named(const Stream &stream)
{
	SCOPED_TRACE(stream.name);
	TopKeys top;
	std::map<std::string, uint64_t> exact;
	uint64_t total = 0;
	for (const auto &[key, lines] : stream.adds) {
		top.add(key, key, lines);
		exact[key] += lines;
		total += lines;
	}
	size_t near = 0;
	for (const auto &[key, count] : exact)
		near +=
		    count * 1000 * TopKeys::kCounters > total * (10 * TopKeys::kCounters - 1000);
	ASSERT_LE(near, 10u) << "not a case the promise covers";
	const std::vector<TopKeys::Entry> shown = top.top(10);
	for (const auto &[key, count] : exact) {
		if (count * 100 <= total)
			continue;
		bool named = false;
		for (const TopKeys::Entry &e : shown)
			named = named || e.key == key;
		EXPECT_TRUE(named) << key << " with " << count << " of " << total;
	}
	for (const TopKeys::Entry &e : shown) {
		EXPECT_LE(e.count - e.excess, exact[e.key]) << e.key;
		EXPECT_GE(e.count, exact[e.key]) << e.key;
	}
}

std::string name(const char *prefix, size_t i) { return prefix + std::to_string(i); }

TEST(RatelimitTopKeys, EveryKeyOverAHundredthIsNamed)
{
	Stream flood_after{"ten keys of 9,000, then 910,000 keys of one line", {}};
	for (size_t k = 0; k < 10; ++k)
		for (int i = 0; i < 9000; ++i)
			flood_after.adds.emplace_back(name("heavy", k), 1);
	for (size_t i = 0; i < 910000; ++i)
		flood_after.adds.emplace_back(name("once", i), 1);

	Stream just_over{"ten keys of 51 lines in 5,020, last", {}};
	for (size_t i = 0; i < 4510; ++i)
		just_over.adds.emplace_back(name("once", i), 1);
	for (int i = 0; i < 51; ++i)
		for (size_t k = 0; k < 10; ++k)
			just_over.adds.emplace_back(name("heavy", k), 1);

	Stream ramp{"150 keys of 1 to 150 lines, interleaved", {}};
	std::mt19937 random(3);
	std::vector<std::string> lines;
	for (size_t k = 1; k <= 150; ++k)
		lines.insert(lines.end(), k, name("k", k));
	std::shuffle(lines.begin(), lines.end(), random);
	for (const std::string &key : lines)
		ramp.adds.emplace_back(key, 1);

	// Counters churned by keys seen once between every heavy line, and
	// medium keys just under the margin, each first seen late too.
	Stream churn{"heavy lines last, between floods of new keys", {}};
	for (size_t i = 0; i < 60000; ++i)
		churn.adds.emplace_back(name("once", i), 1);
	for (size_t round = 0; round < 1020; ++round) {
		for (size_t k = 0; k < 10; ++k)
			churn.adds.emplace_back(name("heavy", k), 1);
		if (round < 880)
			for (size_t k = 0; k < 30; ++k)
				churn.adds.emplace_back(name("medium", k), 1);
		for (size_t i = 0; i < 20; ++i)
			churn.adds.emplace_back(name("late", round * 20 + i), 1);
	}

	for (const Stream *stream : {&flood_after, &just_over, &churn})
		expect_heavy_keys_named(*stream);

	// Where every key has a counter of its own, counts are exact: the ten
	// largest of the ramp, 150 down to 141.
	TopKeys top;
	for (const auto &[key, n] : ramp.adds)
		top.add(key, key, n);
	const std::vector<TopKeys::Entry> shown = top.top(10);
	ASSERT_EQ(shown.size(), 10u);
	for (size_t i = 0; i < 10; ++i) {
		EXPECT_EQ(shown[i].key, name("k", 150 - i));
		EXPECT_EQ(shown[i].excess, 0u);
	}
}

// The manual's 1000 counters: as many keys have a counter each and are
// exact; one more takes one over.
TEST(RatelimitTopKeys, EachOfTheCountersHoldsOneKeyExactly)
{
	constexpr size_t kDocumented = 1000;
	TopKeys top;
	for (size_t i = 0; i < kDocumented; ++i)
		top.add(name("k", i), name("k", i), 2);
	const std::vector<TopKeys::Entry> exact = top.top(kDocumented + 1);
	EXPECT_EQ(exact.size(), kDocumented);
	for (const TopKeys::Entry &e : exact)
		EXPECT_EQ(e.excess, 0u) << e.key;
	top.add("one more", "one more", 1);
	const std::vector<TopKeys::Entry> all = top.top(kDocumented + 1);
	EXPECT_EQ(all.size(), kDocumented);
	EXPECT_EQ(std::count_if(all.begin(), all.end(),
	                        [](const TopKeys::Entry &e) { return e.excess > 0; }),
	          1);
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

	// Many ties, in the reverse of their keys' order.
	TopKeys tied;
	for (const char *key : {"e", "d", "c", "b", "a"})
		tied.add(key, key, 2);
	std::string order;
	for (const TopKeys::Entry &e : tied.top(5))
		order += e.key;
	EXPECT_EQ(order, "abcde");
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
