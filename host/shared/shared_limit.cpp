// SPDX-License-Identifier: MIT
// The shared limits: the module decides on a copy of the records, and a
// decision that changes them is committed by compare-exchange, or retried
// with a fresh reading when another call committed first.
#include "record_pair.h"

#include <kern_rate/shared_limit.hpp>

#include <climits>

namespace kern_rate {

namespace {

using detail::pack_stamp;
using detail::unpack_stamp;

static_assert(pack_stamp({0, 0}) == 0, "zero is the zero stamp");
static_assert(unpack_stamp(pack_stamp({(std::int64_t{1} << 43) - 1, 999999})).tv_usec == 999999,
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

// A thread that counts takes a stripe of its own while one is free, and
// gives it back when it ends; without one it counts in the shared stripe.
constexpr unsigned kSharedStripe = detail::shared_stripes - 1;
std::atomic<std::uint32_t> free_stripes{(std::uint32_t{1} << kSharedStripe) - 1};
thread_local unsigned my_stripe = UINT_MAX;

struct stripe_return {
	~stripe_return()
	{
		if (my_stripe < kSharedStripe)
			free_stripes.fetch_or(std::uint32_t{1} << my_stripe, std::memory_order_release);
		// Counting from another destructor after this one: the shared stripe.
		my_stripe = kSharedStripe;
	}
};
thread_local stripe_return return_stripe_at_exit;

unsigned take_stripe() noexcept
{
	unsigned taken = kSharedStripe;
	std::uint32_t free = free_stripes.load(std::memory_order_relaxed);
	while (free != 0) {
		const unsigned first = static_cast<unsigned>(__builtin_ctz(free));
		// Acquire: the stripe's last owner wrote it before giving it back.
		if (free_stripes.compare_exchange_weak(free, free & ~(std::uint32_t{1} << first),
		                                       std::memory_order_acquire,
		                                       std::memory_order_relaxed)) {
			taken = first;
			break;
		}
	}
	my_stripe = taken;
	// Its first use registers the destructor that gives the stripe back.
	static_cast<void>(&return_stripe_at_exit);
	return taken;
}

unsigned stripe_index() noexcept
{
	return my_stripe != UINT_MAX ? my_stripe : take_stripe();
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

bool shared_per_second_limit::allow() noexcept
{
	for (;;) {
		const detail::record_pair seen = detail::record_pair_load(record_);
		oxelns_timeval stamp = unpack_stamp(seen.first);
		int count = static_cast<int>(count_of(seen.second));
		const bool pass = oxelns_ppsratecheck(&stamp, &count, allowance_) != 0;
		const std::uint64_t stamp_after = pack_stamp(stamp);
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
