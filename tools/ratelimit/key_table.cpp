// SPDX-License-Identifier: MIT
#include "key_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace ratelimit {

KeyTable::KeyTable(size_t max_keys, Retention retention, SipKey seed)
    : max_keys_(max_keys), retention_(retention), seed_(seed), records_(1), index_(16, 0)
{
	records_[0] = {};
	records_[0].used = true;
}

KeyTable::~KeyTable()
{
	for (const Slot &slot : records_)
		if (slot.used && kept(slot) > sizeof slot.inline_key)
			delete[] slot.heap_key;
}

const char *KeyTable::key_bytes(const Slot &slot) const
{
	return kept(slot) > sizeof slot.inline_key ? slot.heap_key : slot.inline_key;
}

std::string_view KeyTable::key(Index index) const
{
	const Slot &slot = records_[index];
	return {key_bytes(slot), kept(slot)};
}

std::string KeyTable::identity(Index index) const
{
	const Slot &slot = records_[index];
	std::string id(key(index));
	if (slot.length >= kKeptBytes) {
		id.append(reinterpret_cast<const char *>(&slot.hash), sizeof slot.hash);
		id.append(reinterpret_cast<const char *>(&slot.length), sizeof slot.length);
	}
	return id;
}

namespace {

// An entry of the index: the low half of the key's hash, which says where
// its run starts and rules out most other keys without a look at their
// records, above the record's index + 1; 0 when empty.
uint64_t entry_for(KeyTable::Index index, const Hash128 &hash) { return hash.lo << 32 | (index + 1); }
KeyTable::Index record_of(uint64_t entry) { return static_cast<KeyTable::Index>(entry) - 1; }
uint64_t tag_of(uint64_t entry) { return entry >> 32; }
uint64_t tag_of(const Hash128 &hash) { return hash.lo & 0xffffffff; }

}  // namespace

// A key kept whole is told from another by its bytes, and needs only a
// 64-bit hash for the index; a longer one by 128 bits of hash.
Hash128 KeyTable::hash_of(std::string_view key) const
{
	if (key.size() <= kKeptBytes)
		return siphash<1, 3, false>(seed_, key.data(), key.size());
	return siphash13_128(seed_, key.data(), key.size());
}

std::optional<KeyTable::Index> KeyTable::find_or_add(std::string_view key)
{
	const Hash128 hash = hash_of(key);
	const size_t mask = index_.size() - 1;
	const size_t keep = key.size() < kKeptBytes ? key.size() : kKeptBytes;
	size_t at = hash.lo & mask;
	for (; index_[at] != 0; at = (at + 1) & mask) {
		if (tag_of(index_[at]) != tag_of(hash))
			continue;
		const Slot &slot = records_[record_of(index_[at])];
		if (slot.hash == hash && slot.length == key.size() &&
		    (keep == 0 || std::memcmp(key_bytes(slot), key.data(), keep) == 0))
			return record_of(index_[at]);
	}
	if (live_ == max_keys_)
		return std::nullopt;

	Index index;
	if (!free_.empty()) {
		index = free_.back();
		free_.pop_back();
	} else {
		index = static_cast<Index>(records_.size());
		records_.emplace_back();
	}
	Slot &slot = records_[index];
	// The generation goes on from the record's last life, so that none of
	// its old entries in the heaps can pass for the new one's.
	const uint32_t generation = slot.record.generation;
	slot = {};
	slot.record.generation = generation;
	slot.used = true;
	slot.hash = hash;
	slot.length = static_cast<uint32_t>(key.size());
	char *bytes = slot.inline_key;
	if (keep > sizeof slot.inline_key)
		bytes = slot.heap_key = new char[keep];
	if (keep > 0)  // an empty key may have no bytes at all
		std::memcpy(bytes, key.data(), keep);
	index_[at] = entry_for(index, hash);
	++live_;
	if (live_ * 10 > index_.size() * 7)
		grow_index();
	return index;
}

size_t KeyTable::probes(std::string_view key) const
{
	const Hash128 hash = hash_of(key);
	const size_t mask = index_.size() - 1;
	size_t looked = 1;
	for (size_t at = hash.lo & mask;
	     index_[at] != 0 && records_[record_of(index_[at])].hash != hash; at = (at + 1) & mask)
		++looked;
	return looked;
}

void KeyTable::grow_index()
{
	std::vector<uint64_t> bigger(index_.size() * 2, 0);
	const size_t mask = bigger.size() - 1;
	for (const uint64_t entry : index_) {
		if (entry == 0)
			continue;
		size_t at = tag_of(entry) & mask;
		while (bigger[at] != 0)
			at = (at + 1) & mask;
		bigger[at] = entry;
	}
	index_.swap(bigger);
}

void KeyTable::drop(Index index)
{
	Slot &slot = records_[index];
	const size_t mask = index_.size() - 1;
	size_t at = slot.hash.lo & mask;
	while (record_of(index_[at]) != index)
		at = (at + 1) & mask;
	// Backward shift: move later entries of the run into the hole.
	for (size_t next = (at + 1) & mask; index_[next] != 0; next = (next + 1) & mask) {
		const size_t home = tag_of(index_[next]) & mask;
		// The entry at next may fill the hole at `at` when its home is not
		// in the cyclic range (at, next].
		if (((next - home) & mask) >= ((next - at) & mask)) {
			index_[at] = index_[next];
			at = next;
		}
	}
	index_[at] = 0;
	if (kept(slot) > sizeof slot.inline_key)
		delete[] slot.heap_key;
	slot.used = false;
	slot.scheduled = false;
	++slot.record.generation;
	free_.push_back(index);
	--live_;
}

bool KeyTable::current(const Entry &entry) const
{
	const Slot &slot = records_[entry.index];
	return slot.used && slot.scheduled && slot.record.generation == entry.generation;
}

void KeyTable::schedule(Index index, int64_t expiry)
{
	assert(expiries_.empty() || expiries_.back().expiry <= expiry);
	Slot &slot = records_[index];
	++slot.record.generation;
	slot.expiry = expiry;
	slot.scheduled = true;
	expiries_.push_back({expiry, index, slot.record.generation});
}

void KeyTable::pending(Index index)
{
	const Slot &slot = records_[index];
	pending_.push_back({slot.expiry, index, slot.record.generation});
	std::push_heap(pending_.begin(), pending_.end(), later);
}

void KeyTable::expire(int64_t now, const std::function<void(Index)> &fn)
{
	while (!expiries_.empty() && expiries_.front().expiry <= now) {
		const Entry entry = expiries_.front();
		expiries_.pop_front();
		if (!current(entry))
			continue;
		fn(entry.index);
		if (retention_ == Retention::keep_all || entry.index == overflow())
			records_[entry.index].scheduled = false;
		else
			drop(entry.index);
	}
}

void KeyTable::drain(const std::function<void(Index)> &fn)
{
	for (const Entry &entry : expiries_)
		if (current(entry)) {
			records_[entry.index].scheduled = false;
			fn(entry.index);
		}
	expiries_.clear();
	pending_.clear();
}

bool KeyTable::next_pending(int64_t *expiry)
{
	while (!pending_.empty()) {
		const Entry &entry = pending_.front();
		if (current(entry) && records_[entry.index].record.held > 0) {
			*expiry = entry.expiry;
			return true;
		}
		std::pop_heap(pending_.begin(), pending_.end(), later);
		pending_.pop_back();
	}
	return false;
}

}  // namespace ratelimit
