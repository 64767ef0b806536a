// SPDX-License-Identifier: MIT
// The records of a keyed limit: one stamp and counter per distinct key, found
// by the key's bytes, and dropped once it can no longer change a decision.
// A record expires at a time its owner sets (a window's end, an interval's
// end) whenever its stamp moves; expire() hands over every record whose
// time has come, earliest first, and then drops it.  Every expiry is a
// reading of a clock that never goes back plus one lifetime, so they are
// scheduled in order and wait in a queue.  At most max_keys records live at
// once; one more record, the overflow, serves the keys that find it full.
//
// A key is found by SipHash-1-3 of all its bytes, keyed anew in each
// process, so that keys chosen to collide slow nothing.  Only its first
// kKeptBytes bytes are kept, enough for its report: a key of any length
// costs the same.  A key no longer than that is told from another by its
// bytes; a longer one shares a record with another only when they have the
// same length, the same first bytes and the same 128-bit hash.
#pragma once

#include "siphash.h"

#include <kern_rate/kern_rate.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
		uint32_t generation;  // moves with each schedule(), so older entries lapse
		uint64_t held;        // lines held back since the last report
	};
	using Index = uint32_t;

	// Whether records are dropped once expired; keep_all shows in tests
	// that dropping changes nothing.
	enum class Retention { drop_expired, keep_all };
	KeyTable(size_t max_keys, Retention retention, SipKey seed = random_sip_key());

	// One byte more than a report shows, so that it can tell a longer key.
	static constexpr size_t kKeptBytes = 65;
	~KeyTable();
	KeyTable(const KeyTable &) = delete;
	KeyTable &operator=(const KeyTable &) = delete;

	// The key's record, made afresh (zero stamp) when the key is new and a
	// record is free; nothing when the key is new and max_keys records live.
	std::optional<Index> find_or_add(std::string_view key);
	Index overflow() const { return 0; }
	Record &record(Index index) { return records_[index].record; }
	// The first kKeptBytes bytes of the key a record was made for; empty for
	// the overflow record.
	std::string_view key(Index index) const;
	// What tells the record's key from every other: its kept bytes, and for
	// a longer key its length and hash too.
	std::string identity(Index index) const;

	// The record's stamp has moved: it now expires at expiry (microseconds),
	// no earlier than any expiry scheduled before.
	void schedule(Index index, int64_t expiry);
	// Its held count has become non-zero: report it by expiry.
	void pending(Index index);
	// Records whose expiry is at most now, earliest first, to fn; then each
	// is dropped (kept, unscheduled, with keep_all; never the overflow).
	void expire(int64_t now, const std::function<void(Index)> &fn);
	// Every scheduled record, earliest expiry first, to fn, for the end.
	void drain(const std::function<void(Index)> &fn);
	// The earliest expiry of a record with lines held, if any.
	bool next_pending(int64_t *expiry);

	size_t live() const { return live_; }
	// The slots of the index looked at to find a live key.
	size_t probes(std::string_view key) const;
	size_t max_keys() const { return max_keys_; }

private:
	struct Slot {
		Record record;
		int64_t expiry;
		Hash128 hash;     // of the whole key
		uint32_t length;  // of the whole key
		union {
			char inline_key[sizeof(char *)];
			char *heap_key;
		};
		bool scheduled;
		bool used;
	};
	struct Entry {
		int64_t expiry;
		Index index;
		uint32_t generation;
	};

	Hash128 hash_of(std::string_view key) const;
	static size_t kept(const Slot &slot)
	{
		return slot.length < kKeptBytes ? slot.length : kKeptBytes;
	}
	// The order of the pending heap: the earliest expiry on top.
	static bool later(const Entry &a, const Entry &b) { return a.expiry > b.expiry; }
	const char *key_bytes(const Slot &slot) const;
	void drop(Index index);
	void grow_index();
	bool current(const Entry &entry) const;

	size_t max_keys_;
	Retention retention_;
	SipKey seed_;
	size_t live_ = 0;
	std::vector<Slot> records_;   // [0] is the overflow record
	std::vector<Index> free_;     // records to reuse
	std::vector<uint64_t> index_;  // open addressing: hash tag and record index + 1, 0 when empty
	std::deque<Entry> expiries_;  // in order of expiry; older generations lapse
	// Records with lines held, earliest expiry on top: a record's lines may
	// start to be held after a later record's did.
	std::vector<Entry> pending_;
};

}  // namespace ratelimit
