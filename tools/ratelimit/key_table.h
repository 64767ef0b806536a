// SPDX-License-Identifier: MIT
// The records of a keyed limit: one stamp and counter per distinct key, found
// by the key's bytes, and dropped once it can no longer change a decision.
// A record expires one lifetime after its stamp; expire() hands over every
// record whose time has come, earliest first, and then drops it.  Stamps
// are readings of a clock that never goes back, so a record whose stamp
// moves goes to the end of its class's list in order of expiry: no heap,
// no entries left behind.  A class is a lifetime on a scale of the clock
// (a window's span): a key's class is chosen once, when its record is
// made.  At most max_keys records live at once; one more record, the
// overflow, of the first class, serves the keys that find it full.
//
// A key is found by a keyed hash of all its bytes, keyed anew in each
// process, so that keys chosen to collide slow nothing: AES rounds for a
// key of at most 16 bytes where the CPU has them, else SipHash-1-3.  Only its first
// kKeptBytes bytes are kept, enough for its report: a key of any length
// costs the same.  A key no longer than that is told from another by its
// bytes; a longer one shares a record with another only when they have the
// same length, the same first bytes and the same 128-bit hash.
//
// A live record costs 48 bytes, its place in the index 8 to 16 more (4-byte
// entries, a quarter to half of them in use), and a key longer than 8
// bytes its kept bytes on the heap.
#pragma once

#include "byte_loads.h"
#include "short_key_hash.h"
#include "siphash.h"

#include <kern_rate/kern_rate.h>
#include <kern_rate/window_scale.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ratelimit {

class KeyTable {
public:
	struct Record {
		oxelns_timeval stamp;
		int counter;
		// The table's: the whole key's length (a key is cut from a line's
		// head, far shorter than 2^24 bytes), and its class.
		uint32_t key_length : 24;
		uint32_t limit_class : 8;
		uint64_t held;  // lines held back since the last report
	};
	using Index = uint32_t;
	// A class's records can change no decision `check_micros` after their
	// stamp, a reading of the checks' clock, which is `scale` of the table's.
	struct Lifetime {
		int64_t check_micros;
		kern_rate::window_scale scale;
	};
	static constexpr unsigned kMaxClasses = 256;

	// Whether records are dropped once expired; keep_all shows in tests
	// that dropping changes nothing.
	enum class Retention { drop_expired, keep_all };
	// The hash of short keys: AES rounds where the CPU has them; SipHash
	// shows in tests what a CPU without them does.
	enum class ShortKeys { fastest, siphash };
	// lifetime: microseconds from a record's stamp to when it can change
	// no decision, for one class on the table's own clock.
	KeyTable(size_t max_keys, int64_t lifetime, Retention retention,
	         SipKey seed = random_sip_key(), ShortKeys short_keys = ShortKeys::fastest);
	// A class for each lifetime, from 1 to kMaxClasses of them, and a new
	// key's class from classify(); expiries are readings of the table's clock.
	using Classify = std::function<unsigned(std::string_view key)>;
	KeyTable(size_t max_keys, std::vector<Lifetime> classes, Classify classify,
	         Retention retention, SipKey seed = random_sip_key(),
	         ShortKeys short_keys = ShortKeys::fastest);

	// One byte more than a report shows, so that it can tell a longer key.
	static constexpr size_t kKeptBytes = 65;
	~KeyTable();
	KeyTable(const KeyTable &) = delete;
	KeyTable &operator=(const KeyTable &) = delete;

	// The key's record, made afresh (zero stamp, and classed) when the key
	// is new and a record is free; nothing when the key is new and max_keys
	// records live.  Inline, so that the lookup of a known short key makes
	// no call.
	std::optional<Index> find_or_add(std::string_view key)
	{
		return find_or_add(key, hashed(key));
	}
	// A key's hashes, which do not change as the table does: a block's keys
	// are hashed together, then found.
	struct Hashed {
		uint64_t hash;
		Hash128 whole;  // a key longer than its kept bytes: its 128-bit hash
	};
	[[gnu::always_inline]] Hashed hashed(std::string_view key) const
	{
		Hashed h;
		h.hash = hash_of(key, &h.whole);
		return h;
	}
	std::optional<Index> find_or_add(std::string_view key, const Hashed &h)
	{
		const size_t mask = index_.size() - 1;
		const uint32_t tag = tag_of(h.hash);
		size_t at = home(h.hash), free_at = SIZE_MAX;
		for (uint32_t entry; (entry = index_[at]) != 0; at = (at + 1) & mask) {
			if (entry == slot_mask_) {
				if (free_at == SIZE_MAX)
					free_at = at;
			} else if (entry_holds(entry, tag, key, h.whole)) {
				return record_of(entry);
			}
		}
		return add(key, h.hash, h.whole, free_at != SIZE_MAX ? free_at : at);
	}
	// Brings a hashed key's first place in the index into the cache.
	void prefetch(const Hashed &h) const { __builtin_prefetch(&index_[home(h.hash)]); }
	Index overflow() const { return 0; }
	Record &record(Index index) { return slot(index).record; }
	// The first kKeptBytes bytes of the key a record was made for; empty for
	// the overflow record.
	std::string_view key(Index index) const;
	// What tells the record's key from every other: its kept bytes, and for
	// a longer key its length and hash too.
	std::string identity(Index index) const;

	// The record's stamp has moved: it now expires one lifetime after it,
	// no earlier than any record scheduled before.
	void schedule(Index index);
	int64_t expiry(Index index) const;
	// Its held count has become non-zero: report it by its expiry.
	void pending(Index index);
	// The record, with nothing held, can change no decision from now on:
	// dropped at once (kept, unscheduled, with keep_all; never the overflow).
	void release(Index index);
	// Records whose expiry is at most now, earliest first whatever their
	// class, to fn; then each is dropped (kept, unscheduled, with keep_all;
	// never the overflow).
	void expire(int64_t now, const std::function<void(Index)> &fn);
	// Every scheduled record with lines held, earliest expiry first, to fn,
	// for the end.
	void drain(const std::function<void(Index)> &fn);
	// The earliest expiry of a record said pending that still has lines held.
	bool next_pending(int64_t *expiry);

	// Whether the index outgrows a core's cache.
	bool large() const { return index_.size() > kLargeIndex; }

	size_t live() const { return live_; }
	// The slots of the index looked at to find a key, or to find it missing
	// (at most the whole index).
	size_t probes(std::string_view key) const;
	size_t max_keys() const { return max_keys_; }

private:
	// prev and next link the records in order of expiry; a record out of
	// the list has prev kOut, a free one kFree (and next the next free).
	static constexpr Index kNil = UINT32_MAX, kOut = UINT32_MAX - 1, kFree = UINT32_MAX - 2;
	struct Slot {
		Record record;
		Index prev, next;
		union {
			char inline_key[8];
			char *heap_key;  // the kept bytes, then for a longer key its hash
		};
	};
	static constexpr size_t kLargeIndex = size_t{1} << 19;
	static constexpr size_t kShortKey = 16;
	[[gnu::always_inline]] uint64_t kept_key_hash(const char *bytes, size_t size) const
	{
		if (size <= kShortKey && aes_)
			return short_key_hash(aes_keys_, bytes, size);
		return siphash<1, 3, false>(seed_, bytes, size).lo;
	}
	static constexpr unsigned kChunkBits = 8;  // slots are made 256 at a time
	static constexpr size_t kChunk = size_t{1} << kChunkBits;

	Slot &slot(Index index) { return chunks_[index >> kChunkBits][index & (kChunk - 1)]; }
	const Slot &slot(Index index) const
	{
		return chunks_[index >> kChunkBits][index & (kChunk - 1)];
	}
	static size_t kept(const Slot &s)
	{
		return s.record.key_length < kKeptBytes ? s.record.key_length : kKeptBytes;
	}
	static bool on_heap(const Slot &s) { return kept(s) > sizeof s.inline_key; }
	static bool hashed_whole(size_t length) { return length > kKeptBytes; }
	const char *key_bytes(const Slot &s) const
	{
		return on_heap(s) ? s.heap_key : s.inline_key;
	}
	Hash128 stored_hash(const Slot &s) const;
	uint64_t home_hash(const Slot &s) const;
	// The key's hash for the index; for a key longer than its kept bytes,
	// its 128-bit hash in *whole too.
	[[gnu::always_inline]] uint64_t hash_of(std::string_view key, Hash128 *whole) const
	{
		*whole = {0, 0};
		if (!hashed_whole(key.size()))
			return kept_key_hash(key.data(), key.size());
		*whole = siphash13_128(seed_, key.data(), key.size());
		return whole->lo;
	}
	bool holds(const Slot &s, std::string_view key, const Hash128 &whole) const
	{
		if (s.record.key_length != key.size())
			return false;
		if (!hashed_whole(key.size()))
			return same_bytes(key_bytes(s), key.data(), key.size());
		return stored_hash(s) == whole &&
		       std::memcmp(s.heap_key, key.data(), kKeptBytes) == 0;
	}
	// Where a hash's run in the index starts: its low bits, all a 32-bit
	// size_t can index.
	size_t home(uint64_t hash) const { return static_cast<size_t>(hash) & (index_.size() - 1); }
	// The hash's top bits are the tag: its low bits choose the home.
	uint32_t entry_for(Index index, uint64_t hash) const
	{
		const uint32_t tag =
		    slot_bits_ == 32 ? 0 : static_cast<uint32_t>(hash >> (32 + slot_bits_));
		return tag << (slot_bits_ & 31) | (index + 1);
	}
	std::optional<Index> add(std::string_view key, uint64_t hash, const Hash128 &whole,
	                         size_t at);
	Index record_of(uint32_t entry) const { return (entry & slot_mask_) - 1; }
	// The bits of an entry a hash gives, to compare with an entry's own.
	uint32_t tag_of(uint64_t hash) const { return entry_for(0, hash) & ~slot_mask_; }
	// Whether an entry, not a tombstone, is the key's: its tag, then its record.
	bool entry_holds(uint32_t entry, uint32_t tag, std::string_view key,
	                 const Hash128 &whole) const
	{
		return (entry & ~slot_mask_) == tag && holds(slot(record_of(entry)), key, whole);
	}
	Index make_slot();
	void drop(Index index);
	void rebuild_index(size_t size);
	void link_last(Index index);
	void unlink(Index index);
	// A class's records in order of expiry: the earliest and the latest.
	// Every record said pending that has lines held is pending_from, after
	// it, or before it with the same expiry; kNil: there is none.
	struct List {
		Lifetime lifetime;
		Index head = kNil, tail = kNil, pending_from = kNil;
	};
	List &list_of(Index index) { return lists_[slot(index).record.limit_class]; }
	// The list whose first record expires first, at most at `until`.
	List *earliest(int64_t until);

	size_t max_keys_;
	std::vector<List> lists_;
	Classify classify_;  // none: one class
	Retention retention_;
	SipKey seed_;
	bool aes_;
	AesKeys aes_keys_;
	size_t live_ = 0;
	std::vector<std::unique_ptr<Slot[]>> chunks_;
	Index made_ = 0;     // slots made so far; [0] is the overflow record
	Index free_ = kNil;  // the first free slot
	// Open addressing: an entry is the record's index + 1 in its low
	// slot_bits_ bits, above them as many bits of the key's hash as fit, so
	// that most other keys are passed over without a look at their records;
	// 0 when empty, slot_mask_ (no record's) where a record was dropped.
	std::vector<uint32_t> index_;
	unsigned slot_bits_;
	uint32_t slot_mask_;
	size_t tombstones_ = 0;
};

}  // namespace ratelimit
