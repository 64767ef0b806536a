// SPDX-License-Identifier: MIT
// The key table on its own: finding records by key, expiring them in time
// order, dropping them and reusing their room, and the cap.  Expiries are
// scheduled in order, as the filter's clock gives them.
#include "key_table.h"

#include "time_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using ratelimit::KeyTable;

// A record expires one lifetime after its stamp.
constexpr int64_t kLifetime = 1;

// Moves the record's stamp, as a check does, so that it expires at `at`.
void schedule_at(KeyTable &table, KeyTable::Index index, int64_t at)
{
	table.record(index).stamp = ratelimit::timeval_of_micros(at - kLifetime);
	table.schedule(index);
}

TEST(KeyTable, FindsAddsAndCaps)
{
	KeyTable table(3, kLifetime, KeyTable::Retention::drop_expired);
	const std::optional<KeyTable::Index> a = table.find_or_add("a");
	const std::optional<KeyTable::Index> long_key = table.find_or_add(std::string(100, 'x'));
	ASSERT_TRUE(a && long_key);
	EXPECT_NE(*a, table.overflow());
	EXPECT_EQ(table.find_or_add("a"), a);
	EXPECT_EQ(table.find_or_add(std::string(100, 'x')), long_key);
	EXPECT_EQ(table.key(*long_key),
	          std::string(KeyTable::kKeptBytes, 'x'));  // all a report needs
	EXPECT_TRUE(table.find_or_add(std::string("\0b", 2)));
	EXPECT_EQ(table.live(), 3u);
	EXPECT_FALSE(table.find_or_add("d"));
	EXPECT_EQ(table.find_or_add("a"), a);  // a known key is found when full
}

// Every length finds its own record again, across the ways a key is kept
// and compared (inline, the first bytes on the heap, those and a hash), and
// keys of one length told apart by one byte, first or last, are two; so
// are two longer than the bytes kept that share them all.
TEST(KeyTable, EveryLengthFindsItsRecordAndOnlyIts)
{
	for (const auto short_keys : {KeyTable::ShortKeys::fastest, KeyTable::ShortKeys::siphash}) {
		KeyTable table(1000, kLifetime, KeyTable::Retention::drop_expired,
		               ratelimit::random_sip_key(), short_keys);
		for (size_t length = 1; length <= 2 * KeyTable::kKeptBytes; ++length) {
			SCOPED_TRACE(length);
			std::string key(length, 'k'), first = key, last = key;
			first.front() = 'f';
			last.back() = 'l';
			const KeyTable::Index index = *table.find_or_add(key);
			EXPECT_EQ(table.find_or_add(key), index);
			const KeyTable::Index f = *table.find_or_add(first),
			                      l = *table.find_or_add(last);
			EXPECT_NE(f, index);
			EXPECT_NE(l, index);
			EXPECT_NE(l, f);
			EXPECT_EQ(table.find_or_add(std::string(key)), index);
		}
	}
}

// Only a key's first bytes are kept, but a key is told from another by all
// of its bytes: the same first bytes, a byte that differs far on, another
// length, each is a record of its own.
TEST(KeyTable, LongKeysAreToldApartByAllTheirBytes)
{
	KeyTable table(100, kLifetime, KeyTable::Retention::drop_expired);
	const std::string base(65536, 'k');
	std::string late = base, shorter = base.substr(0, base.size() - 1);
	late.back() = 'x';
	const KeyTable::Index a = *table.find_or_add(base), b = *table.find_or_add(late),
	                      c = *table.find_or_add(shorter);
	EXPECT_NE(a, b);
	EXPECT_NE(a, c);
	EXPECT_NE(b, c);
	EXPECT_EQ(table.find_or_add(std::string(base)), a);
	EXPECT_EQ(table.find_or_add(late), b);
	EXPECT_EQ(table.live(), 3u);
}

// Keys whose hashes share the index's tag are still told apart by the rest:
// long keys with the same kept bytes, of the same length or not.
TEST(KeyTable, KeysThatShareATagAreToldApart)
{
	const ratelimit::SipKey seed = {5, 6};
	const std::string kept(KeyTable::kKeptBytes, 'p');
	std::map<uint32_t, std::string> by_tag;
	std::vector<std::pair<std::string, std::string>> pairs;
	for (uint64_t n = 0; pairs.size() < 3 && n < 2000000; ++n) {
		const std::string key = kept + std::to_string(n) + std::string(n % 3, 's');
		const uint32_t tag = static_cast<uint32_t>(
		    ratelimit::siphash13_128(seed, key.data(), key.size()).lo);
		const auto [at, fresh] = by_tag.emplace(tag, key);
		if (!fresh)
			pairs.emplace_back(at->second, key);
	}
	ASSERT_EQ(pairs.size(), 3u);
	for (const auto &[a, b] : pairs) {
		KeyTable table(10, kLifetime, KeyTable::Retention::drop_expired, seed);
		const KeyTable::Index first = *table.find_or_add(a);
		EXPECT_NE(table.find_or_add(b), first)
		    << a.size() << " and " << b.size() << " bytes";
		EXPECT_EQ(table.live(), 2u);
	}
}

// Under a cap that leaves the index no bits for a tag, keys of 9 to 16
// bytes of one home and length that share their first eight bytes, or
// their last eight, are told apart by the rest.
TEST(KeyTable, ShortKeysOfOneHomeAreToldApartByAllTheirBytes)
{
	const ratelimit::SipKey seed = {9, 10};
	for (size_t length = 9; length <= 16; ++length)
		for (const bool share_first : {true, false}) {
			SCOPED_TRACE(::testing::Message()
			             << length << (share_first ? " first" : " last"));
			KeyTable table(INT_MAX, kLifetime, KeyTable::Retention::drop_expired, seed);
			const auto key = [&](uint64_t n) {
				std::string k(length, 'k');
				const std::string digits = std::to_string(n);
				if (share_first)
					k.replace(length - digits.size(), digits.size(), digits);
				else
					k.replace(0, digits.size(), digits);
				return k;
			};
			const uint64_t home = table.hashed(key(0)).hash & 15;
			uint64_t other = 1;
			while ((table.hashed(key(other)).hash & 15) != home)
				++other;
			const KeyTable::Index first = *table.find_or_add(key(0));
			EXPECT_NE(table.find_or_add(key(other)), first)
			    << key(0) << " " << key(other);
			EXPECT_EQ(table.live(), 2u);
		}
}

// Under a cap that leaves the index no bits for a tag, keys of one home
// meet in the probe: long keys of one length with the same kept bytes are
// told apart by the hash of all their bytes alone.
TEST(KeyTable, KeysOfOneHomeAndLengthAreToldApartByTheirHash)
{
	const ratelimit::SipKey seed = {7, 8};
	const std::string kept(KeyTable::kKeptBytes, 'p');
	const auto key = [&](int n) { return kept + std::to_string(1000000 + n); };
	const auto home = [&](const std::string &k) {
		return ratelimit::siphash13_128(seed, k.data(), k.size()).lo & 15;  // a new index's
	};
	int other = 1;
	while (home(key(other)) != home(key(0)))
		++other;
	KeyTable table(INT_MAX, kLifetime, KeyTable::Retention::drop_expired, seed);
	const KeyTable::Index first = *table.find_or_add(key(0));
	EXPECT_NE(table.find_or_add(key(other)), first);
	EXPECT_EQ(table.find_or_add(key(0)), first);
	EXPECT_EQ(table.live(), 2u);
	// Kept keys of one home and length, alike in their first and last eight
	// bytes, are told apart by the bytes between.
	const auto kept_key = [](int n) {
		return "aaaaaaaa" + std::to_string(1000000 + n) + "bbbbbbbb";
	};
	const auto kept_home = [&](const std::string &k) {
		return ratelimit::siphash<1, 3, false>(seed, k.data(), k.size()).lo & 15;
	};
	int twin = 1;
	while (kept_home(kept_key(twin)) != kept_home(kept_key(0)))
		++twin;
	KeyTable kept_table(INT_MAX, kLifetime, KeyTable::Retention::drop_expired, seed);
	const KeyTable::Index kept_first = *kept_table.find_or_add(kept_key(0));
	EXPECT_NE(kept_table.find_or_add(kept_key(twin)), kept_first);
	EXPECT_EQ(kept_table.live(), 2u);
}

// Keys made to share a slot of the index under one seed spread out under
// any other: what an attacker builds against one process does not slow the
// next.  So for each hash: AES rounds for short keys (where the CPU has
// them), SipHash for longer ones and for short ones without them.
TEST(KeyTable, KeysChosenToCollideUnderOneSeedDoNotUnderAnother)
{
	using ShortKeys = KeyTable::ShortKeys;
	const ratelimit::SipKey chosen = {1, 2};
	const struct {
		const char *prefix;
		ShortKeys short_keys;
	} cases[] = {
	    {"user", ShortKeys::fastest},  // up to 16 bytes
	    {"user", ShortKeys::siphash},
	    {"a user of twenty-odd bytes ", ShortKeys::fastest},  // 17 to 65 bytes
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.prefix);
		const KeyTable attacked_table(1000, kLifetime, KeyTable::Retention::drop_expired,
		                              chosen, c.short_keys);
		std::vector<std::string> colliding;
		for (uint64_t n = 0; colliding.size() < 300; ++n) {
			const std::string key = c.prefix + std::to_string(n);
			if ((attacked_table.hashed(key).hash & 0x3ff) == 0)
				colliding.push_back(key);
		}
		size_t longest[2] = {0, 0};
		for (const bool attacked : {true, false}) {
			KeyTable table(1000, kLifetime, KeyTable::Retention::drop_expired,
			               attacked ? chosen : ratelimit::SipKey{3, 4}, c.short_keys);
			for (const std::string &key : colliding)
				ASSERT_TRUE(table.find_or_add(key));
			for (const std::string &key : colliding)
				longest[attacked] = std::max(longest[attacked], table.probes(key));
			// The run is walked only as far as the key: the first made
			// holds its home.
			EXPECT_EQ(table.probes(colliding.front()), 1u);
		}
		EXPECT_GT(longest[true], 250u);  // the attack works on the seed it was built for
		EXPECT_LT(longest[false], 30u);
	}
}

// A key is found along its run of occupied places, wrapping past the end
// of the index: never after more places than there are keys.
TEST(KeyTable, AKeyIsFoundWithinItsRun)
{
	for (uint64_t seed = 1; seed <= 8; ++seed) {
		KeyTable table(1000, kLifetime, KeyTable::Retention::drop_expired,
		               ratelimit::SipKey{seed, ~seed});
		std::vector<std::string> keys;
		for (int k = 0; k < 1000; ++k) {
			keys.push_back("key" + std::to_string(k));
			ASSERT_TRUE(table.find_or_add(keys.back()));
		}
		for (const std::string &key : keys)
			ASSERT_LE(table.probes(key), table.live()) << key << " under seed " << seed;
	}
}

TEST(KeyTable, ExpiresEarliestFirstAndDrops)
{
	KeyTable table(10, kLifetime, KeyTable::Retention::drop_expired);
	// Keys too long to be kept in the record itself: their bytes are freed
	// when the record is dropped, once.
	const KeyTable::Index moved = *table.find_or_add("moved, a key of 26 bytes"),
	                      stays = *table.find_or_add("stays, a key of 26 bytes");
	schedule_at(table, moved, 100);
	schedule_at(table, stays, 200);
	schedule_at(table, moved, 300);   // its stamp moved: it no longer expires at 100
	table.record(moved).counter = 3;  // as a check leaves it
	std::vector<std::string> seen;
	table.expire(150, [&](KeyTable::Index i) { seen.emplace_back(table.key(i)); });
	EXPECT_TRUE(seen.empty());
	table.expire(300, [&](KeyTable::Index i) { seen.emplace_back(table.key(i)); });
	EXPECT_EQ(seen, (std::vector<std::string>{"stays, a key of 26 bytes",
	                                          "moved, a key of 26 bytes"}));
	EXPECT_EQ(table.live(), 0u);
	// Made afresh after dropping: a zero stamp and counter, nothing held.
	const KeyTable::Index again = *table.find_or_add("moved, a key of 26 bytes");
	EXPECT_EQ(table.record(again).counter, 0);
	EXPECT_EQ(table.record(again).stamp.tv_sec, 0);
	EXPECT_EQ(table.record(again).held, 0u);
}

// Each class has its lifetime on its own scale of the table's clock, and
// one list in order of expiry: records of all classes still expire, are
// pending and drain earliest first, on the table's clock.
TEST(KeyTable, ClassesExpireOnTheTablesClockEarliestFirst)
{
	kern_rate::window_scale minute;
	minute.span = 60000000;
	// The default: 100 us; a class of one checks' second that is a real minute.
	int classed = 0;
	KeyTable table(
	    10, {{100, {}}, {1000000, minute}},
	    [&](std::string_view key) { return ++classed, key == "slow" ? 1u : 0u; },
	    KeyTable::Retention::drop_expired);
	const KeyTable::Index slow = *table.find_or_add("slow"), fast = *table.find_or_add("fast"),
	                      late = *table.find_or_add("late");
	EXPECT_EQ(table.record(slow).limit_class, 1u);
	EXPECT_EQ(table.record(fast).limit_class, 0u);
	EXPECT_EQ(*table.find_or_add("slow"), slow);  // classed once, when made
	EXPECT_EQ(classed, 3);
	table.record(slow).stamp = {0, 1000};  // a checks' reading: 60 ms real
	table.schedule(slow);
	table.record(fast).stamp = {0, 20000};
	table.schedule(fast);
	table.record(late).stamp = {0, 90000};
	table.schedule(late);
	EXPECT_EQ(table.expiry(slow), 60060000);
	EXPECT_EQ(table.expiry(fast), 20100);
	for (const KeyTable::Index i : {late, slow}) {
		table.record(i).held = 1;
		table.pending(i);
	}
	int64_t at = 0;
	ASSERT_TRUE(table.next_pending(&at));
	EXPECT_EQ(at, 90100);
	std::vector<std::string> seen;
	const auto note = [&](KeyTable::Index i) { seen.emplace_back(table.key(i)); };
	table.expire(90100, note);
	EXPECT_EQ(seen, (std::vector<std::string>{"fast", "late"}));
	ASSERT_TRUE(table.next_pending(&at));
	EXPECT_EQ(at, 60060000);
	table.expire(60059999, note);
	EXPECT_EQ(seen.size(), 2u);
	table.expire(60060000, note);
	EXPECT_EQ(seen.back(), "slow");
	EXPECT_EQ(table.live(), 0u);
	// Both classes due at once: the earlier first, though the other is due.
	const KeyTable::Index slow2 = *table.find_or_add("slow"),
	                      fast2 = *table.find_or_add("fast");
	table.record(slow2).stamp = {0, 2000};
	table.schedule(slow2);
	table.record(fast2).stamp = {60, 0};
	table.schedule(fast2);
	seen.clear();
	table.expire(60200000, note);
	EXPECT_EQ(seen, (std::vector<std::string>{"fast", "slow"}));
}

// Keys of every length around the record's own room for key bytes (8)
// and the kept bytes (65) are dropped and made again cleanly.
TEST(KeyTable, KeysOfEveryLengthAreDroppedAndMadeAgain)
{
	KeyTable table(100, kLifetime, KeyTable::Retention::drop_expired);
	int64_t at = 0;
	for (int round = 0; round < 3; ++round)
		for (const size_t length : {0u, 1u, 7u, 8u, 9u, 16u, 64u, 65u, 66u, 200u}) {
			const std::string key(length, static_cast<char>('a' + round));
			const KeyTable::Index index = *table.find_or_add(key);
			EXPECT_EQ(table.key(index), key.substr(0, KeyTable::kKeptBytes));
			schedule_at(table, index, ++at);
			table.expire(at, [](KeyTable::Index) {});
			EXPECT_EQ(table.live(), 0u) << length;
		}
}

// Lines may start to be held on a later record first: the earlier record's
// expiry is still the next one pending.
TEST(KeyTable, PendingIsTheEarliestRecordWithLinesHeld)
{
	KeyTable table(10, kLifetime, KeyTable::Retention::keep_all);
	const KeyTable::Index a = *table.find_or_add("a"), b = *table.find_or_add("b");
	schedule_at(table, a, 100);
	schedule_at(table, b, 200);
	int64_t at = 0;
	EXPECT_FALSE(table.next_pending(&at));
	table.record(b).held = 1;
	table.pending(b);
	ASSERT_TRUE(table.next_pending(&at));
	EXPECT_EQ(at, 200);
	table.record(a).held = 1;
	table.pending(a);
	ASSERT_TRUE(table.next_pending(&at));
	EXPECT_EQ(at, 100);
	table.record(a).held = 0;
	ASSERT_TRUE(table.next_pending(&at));
	EXPECT_EQ(at, 200);
	table.record(b).held = 0;
	EXPECT_FALSE(table.next_pending(&at));
}

// An entry left from a record's last life never passes for its next one.
TEST(KeyTable, AReusedRecordIsNotTakenForItsLastLife)
{
	KeyTable table(10, kLifetime, KeyTable::Retention::drop_expired);
	const KeyTable::Index a = *table.find_or_add("a");
	schedule_at(table, a, 100);
	table.record(a).held = 1;
	table.pending(a);
	table.expire(100, [&](KeyTable::Index i) { table.record(i).held = 0; });
	const KeyTable::Index again = *table.find_or_add("b");  // the same room, reused
	ASSERT_EQ(again, a);
	schedule_at(table, again, 200);
	table.record(again).held = 1;  // held, but not yet said pending
	int64_t at = 0;
	EXPECT_FALSE(table.next_pending(&at)) << at;
}

// Keys that never come back leave tombstones in the index; they are
// cleared away, so a key that is not there is still found missing after a
// few places, not after a run through the whole index.
TEST(KeyTable, TombstonesAreClearedAway)
{
	KeyTable table(1000, kLifetime, KeyTable::Retention::drop_expired, ratelimit::SipKey{7, 8});
	int64_t now = 0;
	for (int round = 0; round < 2000; ++round) {
		for (int k = 0; k < 100; ++k) {
			const KeyTable::Index index = *table.find_or_add(
			    "r" + std::to_string(round) + "k" + std::to_string(k));
			schedule_at(table, index, now + 1);
		}
		table.expire(++now, [](KeyTable::Index) {});
		ASSERT_EQ(table.live(), 0u);
	}
	EXPECT_LT(table.probes("never seen"), 30u);
}

// Many keys come and go: the table agrees with a map throughout, which
// holds for the index's tombstones and rebuilds as much as for its
// lookups, with a cap that leaves room for tags in the index and with one
// that leaves none.
TEST(KeyTable, AgreesWithAMapUnderChurn)
{
	for (const size_t cap : {size_t{1000000}, size_t{INT32_MAX}}) {
		KeyTable table(cap, kLifetime, KeyTable::Retention::drop_expired);
		std::map<std::string, KeyTable::Index> model;
		std::mt19937 rng(3);
		int64_t now = 0;
		for (int step = 0; step < 200000; ++step) {
			const std::string key = "key" + std::to_string(rng() % 5000);
			const std::optional<KeyTable::Index> found = table.find_or_add(key);
			ASSERT_TRUE(found);
			const KeyTable::Index index = *found;
			const auto known = model.find(key);
			if (known != model.end())
				ASSERT_EQ(known->second, index) << key;
			else
				schedule_at(table, index, now + 1000);
			model[key] = index;
			if (step % 100 == 0) {
				now += 300;
				table.expire(now, [&](KeyTable::Index i) {
					model.erase(std::string(table.key(i)));
				});
				ASSERT_EQ(table.live(), model.size());
			}
		}
	}
}

}  // namespace
