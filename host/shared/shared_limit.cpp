// SPDX-License-Identifier: MIT
// The shared limits: the module decides on a copy of the records, and a
// decision that changes them is committed by compare-exchange, or retried
// with a fresh reading when another call committed first.
#include "record_pair.h"
#include "record_pair_arch.h"
#include "tally.h"

#include <kern_rate/shared_limit.hpp>

#include <sched.h>

namespace kern_rate {

namespace {

using detail::pack_stamp;
using detail::unpack_stamp;

static_assert(pack_stamp({0, 0}) == 0, "zero is the zero stamp");
static_assert(unpack_stamp(pack_stamp({(std::int64_t{1} << 43) - 1, 999999})).tv_usec == 999999,
              "the largest stamp keeps its microseconds");

using detail::count_of;
using detail::counted_once_more;
using detail::tally;
using detail::window_of;

// The calls the records settle count on the stripe of the processor the
// call runs on.  Calls on one processor take turns, so its line stays in
// its cache; a call that moved meanwhile, a handler on the same thread, or
// processors beyond the stripes' number meet in the compare-exchange and
// lose no count.  Nothing is kept per thread: threads that come and go,
// and processes that share the limit, need nothing set up or given back.
unsigned stripe_index() noexcept
{
	const int cpu = sched_getcpu();
	return cpu < 0 ? 0 : static_cast<unsigned>(cpu) % detail::shared_stripes;
}

}  // namespace

bool shared_window_limit::allow() noexcept
{
	for (;;) {
		const detail::record_pair seen = detail::record_pair_load(record_);
		const oxelns_timeval opened = unpack_stamp(seen.first);
		const oxelns_timeval before = detail::module_stamp(scale_, opened);
		oxelns_timeval stamp = before;
		int count = static_cast<int>(count_of(seen.second));
		const bool pass = oxelns_ppsratecheck(&stamp, &count, allowance_) != 0;
		const std::uint64_t stamp_after =
		    pack_stamp(detail::opened_after(scale_, opened, before, stamp));
		const bool opens = seen.first == 0 || stamp_after != seen.first;
		const std::uint32_t window = window_of(seen.second);
		if (!opens && (allowance_ < 0 || !pass)) {
			// Settled by the records: no limit, or the allowance spent.
			// The record stays as it is; only the count rises.
			count_settled(window);
			return pass;
		}
		const std::uint32_t window_after = opens ? window + 1 : window;
		const detail::record_pair desired = {
		    stamp_after, tally(window_after, static_cast<std::uint32_t>(count))};
		if (detail::record_pair_compare_exchange(record_, seen, desired))
			return pass;
	}
}

void shared_window_limit::count_settled(std::uint32_t window) noexcept
{
	std::atomic<std::uint64_t> &mine = stripes_[stripe_index()].tally;
	std::uint64_t old = mine.load(std::memory_order_relaxed);
	// A compare-exchange, not a load and a store, even when no other
	// processor counts here: a signal handler may count between the two,
	// and its count would be written over.
	const auto record_window = [this] {
		return window_of(detail::record_pair_load(record_).second);
	};
	while (!mine.compare_exchange_weak(old, counted_once_more(old, window, record_window),
	                                   std::memory_order_release, std::memory_order_relaxed)) {
	}
}

// The stripes are read one after another: a window that opened meanwhile
// would have a stripe counted in it skipped as another window's, and with
// it the calls it held of the window read.  A record unchanged after the
// stripes means no window opened and no call committed in between: every
// commit gives the record's second word a value it never had.
int shared_window_limit::calls_in_window() const noexcept
{
	const auto load = [](const stripe &each) {
		return each.tally.load(std::memory_order_acquire);
	};
	for (;;) {
		const std::uint64_t record = detail::record_pair_load(record_).second;
		const int calls = detail::calls_in(record, stripes_, load);
		if (detail::record_pair_load(record_).second == record)
			return calls;
	}
}

// A commit like any other: a zero stamp, which the next call takes for
// "never", and the next window's number, so that no stripe counts in it.
void shared_window_limit::reset() noexcept
{
	for (;;) {
		const detail::record_pair seen = detail::record_pair_load(record_);
		const detail::record_pair desired = {0, tally(window_of(seen.second) + 1, 0)};
		if (detail::record_pair_compare_exchange(record_, seen, desired))
			return;
	}
}

bool shared_window_limit::is_lock_free() noexcept { return detail::record_pair_is_lock_free(); }

}  // namespace kern_rate
