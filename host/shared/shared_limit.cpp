// SPDX-License-Identifier: MIT
// The shared limits: the module decides on a copy of the records, and a
// decision that changes them is committed by compare-exchange, or retried
// with a fresh reading when another call committed first.
#include "record_pair.h"

#include <kern_rate/shared_limit.hpp>

#include <climits>

namespace kern_rate {

namespace {

// A stamp in one word: seconds above, microseconds in the low 20 bits.
// Exact for every normalised reading below 2^43 s of uptime.
constexpr int kMicrosecondBits = 20;

constexpr std::uint64_t pack(oxelns_timeval tv) noexcept
{
	return static_cast<std::uint64_t>(tv.tv_sec) << kMicrosecondBits |
	       static_cast<std::uint32_t>(tv.tv_usec);
}

constexpr oxelns_timeval unpack(std::uint64_t word) noexcept
{
	return {static_cast<std::int64_t>(word) >> kMicrosecondBits,
	        static_cast<std::int32_t>(word & ((1u << kMicrosecondBits) - 1))};
}

static_assert(unpack(pack({0, 0})).tv_sec == 0 && pack({0, 0}) == 0, "zero is the zero stamp");
static_assert(unpack(pack({(std::int64_t{1} << 43) - 1, 999999})).tv_usec == 999999,
              "the largest stamp keeps its microseconds");

// A window's number above, a count below.
constexpr std::uint64_t tally(std::uint32_t window, std::uint32_t count) noexcept
{
	return std::uint64_t{window} << 32 | count;
}
constexpr std::uint32_t window_of(std::uint64_t word) noexcept
{
	return static_cast<std::uint32_t>(word >> 32);
}
constexpr std::uint32_t count_of(std::uint64_t word) noexcept
{
	return static_cast<std::uint32_t>(word);
}

// The first threads to count each own a stripe; the rest share the last.
constexpr unsigned kSharedStripe = detail::shared_stripes - 1;
std::atomic<unsigned> next_stripe{0};
thread_local unsigned my_stripe = UINT_MAX;

unsigned stripe_index() noexcept
{
	if (my_stripe == UINT_MAX) {
		unsigned taken = next_stripe.load(std::memory_order_relaxed);
		while (taken < kSharedStripe &&
		       !next_stripe.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed)) {
		}
		my_stripe = taken;
	}
	return my_stripe;
}

// The count of a window in a stripe, one call more: unchanged when the
// count has stopped at INT_MAX or a later window holds the stripe (this
// call's window is over, and nothing reads its count any more).
std::uint64_t counted_once_more(std::uint64_t old, std::uint32_t window) noexcept
{
	if (window_of(old) == window)
		return count_of(old) == INT_MAX ? old : old + 1;
	if (static_cast<std::int32_t>(window_of(old) - window) > 0)
		return old;
	return tally(window, 1);
}

}  // namespace

bool shared_interval_limit::allow() noexcept
{
	std::uint64_t seen = stamp_.load(std::memory_order_acquire);
	for (;;) {
		oxelns_timeval stamp = unpack(seen);
		if (!oxelns_ratecheck(&stamp, &interval_))
			return false;
		const std::uint64_t next = pack(stamp);
		// A pass that keeps the stamp commits nothing: on a monotonic clock
		// a stamp committed meanwhile is a reading no later than this one,
		// and so no other than it.
		if (next == seen)
			return true;
		// On failure seen is the newer stamp, decided on afresh.
		if (stamp_.compare_exchange_weak(seen, next, std::memory_order_acq_rel,
		                                 std::memory_order_acquire))
			return true;
	}
}

bool shared_per_second_limit::allow() noexcept
{
	for (;;) {
		const detail::record_pair seen = detail::record_pair_load(record_);
		oxelns_timeval stamp = unpack(seen.first);
		int count = static_cast<int>(count_of(seen.second));
		const bool pass = oxelns_ppsratecheck(&stamp, &count, allowance_) != 0;
		const std::uint64_t stamp_after = pack(stamp);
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

void shared_per_second_limit::count_settled(std::uint32_t window) noexcept
{
	const unsigned index = stripe_index();
	std::atomic<std::uint64_t> &mine = stripes_[index].tally;
	std::uint64_t old = mine.load(std::memory_order_relaxed);
	// A stripe of one writer needs no read-modify-write.
	if (index != kSharedStripe) {
		mine.store(counted_once_more(old, window), std::memory_order_release);
		return;
	}
	while (!mine.compare_exchange_weak(old, counted_once_more(old, window),
	                                   std::memory_order_release, std::memory_order_relaxed)) {
	}
}

int shared_per_second_limit::calls_in_window() const noexcept
{
	const detail::record_pair record = detail::record_pair_load(record_);
	const std::uint32_t window = window_of(record.second);
	std::int64_t calls = count_of(record.second);
	for (const auto &each : stripes_) {
		const std::uint64_t counted = each.tally.load(std::memory_order_acquire);
		if (window_of(counted) == window)
			calls += count_of(counted);
	}
	return calls > INT_MAX ? INT_MAX : static_cast<int>(calls);
}

bool shared_per_second_limit::is_lock_free() noexcept { return detail::record_pair_is_lock_free(); }

}  // namespace kern_rate
