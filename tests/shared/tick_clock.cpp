// SPDX-License-Identifier: MIT
#include "tick_clock.h"

#include <atomic>

namespace {

// A read takes the next value of the shared counter, remembers it for its thread and computes the
// time from it, so no readings are stored. The config is a plain object, so reset() must not
// overlap reads.
tick_clock::config current{0, 1, 1, 0};
std::atomic<std::uint64_t> next_tick{0};
std::atomic<bool> frozen{false};
std::uint64_t frozen_tick;
thread_local std::uint64_t thread_last_tick;
// Must start nonzero, since xorshift maps 0 to 0.
thread_local std::uint64_t stall_state = 0x9e3779b97f4a7c15u;

void stall() noexcept
{
	if (current.max_stall == 0)
		return;
	// xorshift: each thread its own sequence, no shared state.
	stall_state ^= stall_state << 13;
	stall_state ^= stall_state >> 7;
	stall_state ^= stall_state << 17;
	// The remainder gives 0 to max_stall rounds; the fence keeps the compiler from dropping the
	// empty loop.
	for (std::uint64_t n = stall_state % (current.max_stall + 1u); n > 0; --n)
		std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace

extern "C" void oxelns_getmicrouptime(struct oxelns_timeval *tv) noexcept
{
	if (frozen.load(std::memory_order_relaxed)) {
		*tv = tick_clock::reading_at(frozen_tick);
		return;
	}
	stall();
	thread_last_tick = next_tick.fetch_add(1, std::memory_order_seq_cst);
	*tv = tick_clock::reading_at(thread_last_tick);
	stall();
}

namespace tick_clock {

void reset(const config &c)
{
	current = c;
	next_tick.store(0);
	frozen.store(false);
}

std::uint64_t last_tick() { return thread_last_tick; }

oxelns_timeval reading_at(std::uint64_t tick)
{
	// Division comes first: with 4 ticks per step, ticks 4 to 7 all read one step past start_usec.
	const std::int64_t usec =
	    current.start_usec +
	    static_cast<std::int64_t>(tick / current.ticks_per_step) * current.usec_per_step;
	return {usec / 1000000, static_cast<std::int32_t>(usec % 1000000)};
}

void freeze_at(std::uint64_t tick)
{
	frozen_tick = tick;
	frozen.store(true);
}

}  // namespace tick_clock
