// SPDX-License-Identifier: MIT
#include "key_table.h"

#include "time_units.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace ratelimit {

static_assert(sizeof(KeyTable::Record) <= 32, "a record's stamp, counter, length and count");

KeyTable::KeyTable(size_t max_keys, int64_t lifetime, Retention retention, SipKey seed,
                   ShortKeys short_keys)
    : KeyTable(max_keys, {{lifetime, kern_rate::window_scale()}}, nullptr, retention, seed,
               short_keys)
{
}

KeyTable::KeyTable(size_t max_keys, std::vector<Lifetime> classes, Classify classify,
                   Retention retention, SipKey seed, ShortKeys short_keys)
    : max_keys_(max_keys), classify_(std::move(classify)), retention_(retention), seed_(seed),
      aes_(short_keys == ShortKeys::fastest && short_key_hash_available()),
      aes_keys_(aes_keys_from(seed)), index_(16, 0),
      // Records 0 to max_keys, + 1, and the tombstone above them.
      slot_bits_(static_cast<unsigned>(64 - __builtin_clzll(uint64_t{max_keys} + 2))),
      slot_mask_(static_cast<uint32_t>((uint64_t{1} << slot_bits_) - 1))
{
	assert(slot_bits_ <= 32);
	assert(!classes.empty() && classes.size() <= kMaxClasses);
	for (const Lifetime &lifetime : classes)
		lists_.push_back(List{lifetime});
	static_assert(sizeof(Slot) <= 48, "a live key's record, links and key in 48 bytes");
	const Index overflow = make_slot();
	slot(overflow).record = {};
	slot(overflow).prev = kOut;
}

KeyTable::~KeyTable()
{
	for (Index i = 0; i < made_; ++i)
		if (slot(i).prev != kFree && on_heap(slot(i)))
			delete[] slot(i).heap_key;
}

std::string_view KeyTable::key(Index index) const
{
	const Slot &s = slot(index);
	return {key_bytes(s), kept(s)};
}

// Only a key longer than its kept bytes keeps its 128-bit hash, after them.
Hash128 KeyTable::stored_hash(const Slot &s) const
{
	Hash128 hash;
	std::memcpy(&hash, s.heap_key + kKeptBytes, sizeof hash);
	return hash;
}

std::string KeyTable::identity(Index index) const
{
	const Slot &s = slot(index);
	std::string id(key(index));
	if (hashed_whole(s.record.key_length)) {
		const Hash128 hash = stored_hash(s);
		id.append(reinterpret_cast<const char *>(&hash), sizeof hash);
		const uint32_t length = s.record.key_length;
		id.append(reinterpret_cast<const char *>(&length), sizeof length);
	}
	return id;
}

// Where a key's run in the index starts comes from the key's hash: the
// 64-bit hash of a key kept whole, the low half of the 128-bit SipHash of
// a longer one.
uint64_t KeyTable::home_hash(const Slot &s) const
{
	if (hashed_whole(s.record.key_length))
		return stored_hash(s).lo;
	return kept_key_hash(key_bytes(s), kept(s));
}

KeyTable::Index KeyTable::make_slot()
{
	if (free_ != kNil) {
		const Index index = free_;
		free_ = slot(index).next;
		return index;
	}
	if ((made_ & (kChunk - 1)) == 0)
		chunks_.emplace_back(new Slot[kChunk]);  // left unset: pages are touched as used
	return made_++;
}

// A new key: its record, and its entry at `at`, the first free place of
// its run.
std::optional<KeyTable::Index> KeyTable::add(std::string_view key, uint64_t hash,
                                             const Hash128 &whole, size_t at)
{
	if (live_ == max_keys_)
		return std::nullopt;
	const unsigned limit_class = classify_ ? classify_(key) : 0;
	assert(key.size() < (size_t{1} << 24) && limit_class < lists_.size());
	const Index index = make_slot();
	Slot &s = slot(index);
	s.record = {};
	s.record.key_length = static_cast<uint32_t>(key.size()) & 0xffffff;
	s.record.limit_class = limit_class & 0xff;
	s.prev = kOut;
	s.next = kNil;
	char *bytes = s.inline_key;
	if (on_heap(s))
		bytes = s.heap_key =
		    new char[kKeptBytes + (hashed_whole(key.size()) ? sizeof whole : 0)];
	if (kept(s) > 0)  // an empty key may have no bytes at all
		std::memcpy(bytes, key.data(), kept(s));
	if (hashed_whole(key.size()))
		std::memcpy(bytes + kKeptBytes, &whole, sizeof whole);
	if (index_[at] == slot_mask_)
		--tombstones_;
	index_[at] = entry_for(index, hash);
	++live_;
	// Half full of records and tombstones, which a key not there must
	// pass over too: twice the size when records fill more than half of
	// that, else the same size without tombstones.
	if ((live_ + tombstones_) * 2 > index_.size())
		rebuild_index(live_ * 4 > index_.size() ? index_.size() * 2 : index_.size());
	return index;
}

size_t KeyTable::probes(std::string_view key) const
{
	const Hashed h = hashed(key);
	const uint32_t tag = tag_of(h.hash);
	const size_t mask = index_.size() - 1;
	size_t looked = 1;
	for (size_t at = home(h.hash); index_[at] != 0 && looked < index_.size();
	     at = (at + 1) & mask, ++looked)
		if (index_[at] != slot_mask_ && entry_holds(index_[at], tag, key, h.whole))
			break;
	return looked;
}

// Records are visited in the order they were made, not the index's, so
// that rebuilding reads them in order.
void KeyTable::rebuild_index(size_t size)
{
	index_.assign(size, 0);
	tombstones_ = 0;
	const size_t mask = size - 1;
	for (Index index = overflow() + 1; index < made_; ++index) {
		if (slot(index).prev == kFree)
			continue;
		const uint64_t hash = home_hash(slot(index));
		size_t at = home(hash);
		while (index_[at] != 0)
			at = (at + 1) & mask;
		index_[at] = entry_for(index, hash);
	}
}

// A dropped record's entry becomes a tombstone: nothing else in the index
// moves, and no other record is looked at.
void KeyTable::drop(Index index)
{
	Slot &s = slot(index);
	const uint64_t hash = home_hash(s);
	const uint32_t entry = entry_for(index, hash);
	const size_t mask = index_.size() - 1;
	size_t at = home(hash);
	while (index_[at] != entry)
		at = (at + 1) & mask;
	index_[at] = slot_mask_;
	++tombstones_;
	if (on_heap(s))
		delete[] s.heap_key;
	s.prev = kFree;
	s.next = free_;
	free_ = index;
	--live_;
}

// The stamp is the checks' reading; the expiry, the table's first reading
// at which the checks read the stamp plus the lifetime.
int64_t KeyTable::expiry(Index index) const
{
	const Lifetime &lifetime = lists_[slot(index).record.limit_class].lifetime;
	const int64_t stamp = to_micros(slot(index).record.stamp);
	return lifetime.scale.to_real(
	    lifetime.check_micros > INT64_MAX - stamp ? INT64_MAX : stamp + lifetime.check_micros);
}

void KeyTable::link_last(Index index)
{
	List &list = list_of(index);
	assert(list.tail == kNil || expiry(list.tail) <= expiry(index));
	Slot &s = slot(index);
	s.prev = list.tail;
	s.next = kNil;
	if (list.tail != kNil)
		slot(list.tail).next = index;
	else
		list.head = index;
	list.tail = index;
}

void KeyTable::unlink(Index index)
{
	List &list = list_of(index);
	Slot &s = slot(index);
	if (s.prev != kNil)
		slot(s.prev).next = s.next;
	else
		list.head = s.next;
	if (s.next != kNil)
		slot(s.next).prev = s.prev;
	else
		list.tail = s.prev;
	s.prev = kOut;
	if (list.pending_from == index)
		list.pending_from = list.head;  // records of the same expiry may lie before it
}

KeyTable::List *KeyTable::earliest(int64_t until)
{
	List *first = nullptr;
	int64_t first_expiry = until;
	for (List &list : lists_) {
		if (list.head == kNil)
			continue;
		// Of equal expiries, the first class's.
		const int64_t at = expiry(list.head);
		if (first == nullptr ? at <= first_expiry : at < first_expiry) {
			first = &list;
			first_expiry = at;
		}
	}
	return first;
}

void KeyTable::schedule(Index index)
{
	if (slot(index).prev != kOut)
		unlink(index);
	link_last(index);
}

void KeyTable::pending(Index index)
{
	assert(slot(index).prev != kOut);
	List &list = list_of(index);
	if (list.pending_from == kNil || expiry(index) < expiry(list.pending_from))
		list.pending_from = index;
}

void KeyTable::release(Index index)
{
	if (slot(index).prev != kOut)
		unlink(index);
	if (retention_ == Retention::drop_expired && index != overflow())
		drop(index);
}

void KeyTable::expire(int64_t now, const std::function<void(Index)> &fn)
{
	for (List *list; (list = earliest(now)) != nullptr;) {
		const Index index = list->head;
		unlink(index);
		fn(index);
		if (retention_ == Retention::drop_expired && index != overflow())
			drop(index);
	}
}

void KeyTable::drain(const std::function<void(Index)> &fn)
{
	for (List *list; (list = earliest(INT64_MAX)) != nullptr;) {
		const Index index = list->head;
		list->head = slot(index).next;
		slot(index).prev = kOut;
		if (slot(index).record.held > 0)
			fn(index);
	}
	for (List &list : lists_)
		list.head = list.tail = list.pending_from = kNil;
}

bool KeyTable::next_pending(int64_t *at)
{
	bool found = false;
	for (List &list : lists_) {
		Index index = list.pending_from;
		if (index != kNil && slot(index).record.held == 0)
			index = list.head;  // records of its expiry may lie before it
		while (index != kNil && slot(index).record.held == 0)
			index = slot(index).next;
		list.pending_from = index;
		if (index != kNil && (!found || expiry(index) < *at)) {
			*at = expiry(index);
			found = true;
		}
	}
	return found;
}

}  // namespace ratelimit
