// SPDX-License-Identifier: MIT
// C++17 limits that any number of threads may call at once, with the
// decisions of <kern_rate/limit.hpp>: every call is decided by the module
// itself, on a snapshot of the records, and a snapshot is committed only if
// no other call changed it meanwhile.  So the calls fall into one order in
// which each decision is the one a single thread would have got.
//
// Calls that hold, and per-second calls whose outcome the records already
// settle, write nothing shared but a counter of the processor they run on.
// Each attempt reads the clock once, after loading the snapshot; a call
// retries, with a new reading, only when another call committed first.
//
// Link the compiled part, then the module and a clock:
// kern_rate::shared_limit in CMake, kern_rate-shared in pkg-config.
#ifndef KERN_RATE_SHARED_LIMIT_HPP
#define KERN_RATE_SHARED_LIMIT_HPP

#if __cplusplus < 201703L
#error "<kern_rate/shared_limit.hpp> needs C++17 or later: compile with -std=c++17"
#endif

#include <kern_rate/limit.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kern_rate {

namespace detail {

// One cache line: what one thread writes, no other thread's line shares.
inline constexpr std::size_t shared_line = 64;
// A stamp in one word: seconds above, microseconds in the low 20 bits, so
// zero is the zero stamp.  Exact for every normalised reading below 2^43 s.
inline constexpr int stamp_microsecond_bits = 20;

constexpr std::uint64_t pack_stamp(oxelns_timeval tv) noexcept
{
	return static_cast<std::uint64_t>(tv.tv_sec) << stamp_microsecond_bits |
	       static_cast<std::uint32_t>(tv.tv_usec);
}

constexpr oxelns_timeval unpack_stamp(std::uint64_t word) noexcept
{
	return {static_cast<std::int64_t>(word) >> stamp_microsecond_bits,
	        static_cast<std::int32_t>(word & ((1u << stamp_microsecond_bits) - 1))};
}

// Counters for the calls that the records decide, one for each processor
// up to 32, taken by the processor's number modulo 32 beyond.
inline constexpr std::size_t shared_stripes = 32;

}  // namespace detail

// At most one event per interval over all threads, measured from the last
// event let through; the first call passes.
class shared_interval_limit {
public:
	template <class Rep, class Period>
	constexpr explicit shared_interval_limit(
	    std::chrono::duration<Rep, Period> interval) noexcept
	    : interval_(to_timeval(interval))
	{
	}
	// The interval as a normalised record, as the C interface gives it.
	constexpr explicit shared_interval_limit(oxelns_timeval interval) noexcept
	    : interval_(interval)
	{
	}
	shared_interval_limit(const shared_interval_limit &) = delete;
	shared_interval_limit &operator=(const shared_interval_limit &) = delete;

	// One attempt per clock reading: true when the event may go ahead.
	// Inline: a 64-bit compare-exchange needs no flag on any target.
	[[nodiscard]] bool allow() noexcept
	{
		std::uint64_t seen = stamp_.load(std::memory_order_acquire);
		for (;;) {
			oxelns_timeval stamp = detail::unpack_stamp(seen);
			if (!oxelns_ratecheck(&stamp, &interval_))
				return false;
			const std::uint64_t next = detail::pack_stamp(stamp);
			// A pass that keeps the stamp commits nothing: on a monotonic
			// clock a stamp committed meanwhile is a reading no later than
			// this one, and so no other than it.
			if (next == seen)
				return true;
			// On failure seen is the newer stamp, decided on afresh.
			if (stamp_.compare_exchange_weak(seen, next, std::memory_order_acq_rel,
			                                 std::memory_order_acquire))
				return true;
		}
	}

	// The stamp is one 64-bit word, and every target's 64-bit atomic
	// operations are lock-free.
	static constexpr bool is_always_lock_free = std::atomic<std::uint64_t>::is_always_lock_free;
	static bool is_lock_free() noexcept { return is_always_lock_free; }

	// Forgets the last event let through: the next call passes.  A call in
	// flight meanwhile decides as if it came just before the reset or just
	// after it.
	void reset() noexcept { stamp_.store(0, std::memory_order_release); }

private:
	alignas(detail::shared_line) std::atomic<std::uint64_t> stamp_{0};
	oxelns_timeval interval_;
};

// At most `allowance` events in each window of `span` over all threads, from
// 1 ms to 100 days, as window_limit decides: negative for no limit, 0 for
// none.  Every call counts, passed or not.  The stamp is the checks'
// reading, exact below 2^43 s of it: 278 years of uptime under a span of
// 1 ms, more under longer ones.
class shared_window_limit {
public:
	template <class Rep, class Period>
	constexpr shared_window_limit(int allowance,
	                              std::chrono::duration<Rep, Period> span) noexcept
	    : allowance_(allowance), scale_{detail::span_micros(span)}
	{
	}
	shared_window_limit(const shared_window_limit &) = delete;
	shared_window_limit &operator=(const shared_window_limit &) = delete;

	// One attempt per clock reading: true when the event may go ahead.
	[[nodiscard]] bool allow() noexcept;

	// Calls counted in the current window by the calls that have returned,
	// this thread's and those that happened before this read; up to INT_MAX.
	// A count the window had at a moment of the read: taken again while
	// calls commit meanwhile.
	int calls_in_window() const noexcept;

	// Ends the window: the next call opens a new one.  A call in flight
	// meanwhile counts in the window before the reset or in the next one,
	// and decides as one of them would.
	void reset() noexcept;

	// The span in microseconds, as the window counts it.
	constexpr std::int64_t span_micros() const noexcept { return scale_.span; }

	// Lock-free where the machine has a compare-exchange of two words:
	// x86-64 (cmpxchg16b, checked at run time) and AArch64 (casp, or an
	// exclusive pair).  Elsewhere a commit marks the record busy, and a
	// reader that finds it so waits for the writer.
	static bool is_lock_free() noexcept;

private:
	void count_settled(std::uint32_t window) noexcept;

	// record_[0]: the checks' reading at the window's start, packed.
	// record_[1]: the window's number above, committed calls below.
	// Both change together; only allow() and calls_in_window() touch them.
	alignas(detail::shared_line) std::uint64_t record_[2] = {0, 0};
	int allowance_;
	window_scale scale_;
	// Calls the records decided: the window's number above, a count below.
	struct alignas(detail::shared_line) stripe {
		std::atomic<std::uint64_t> tally{0};
	};
	stripe stripes_[detail::shared_stripes];
};

// At most `allowance` events in each one-second window over all threads:
// the window limit of one second, which the module's own window is.
class shared_per_second_limit : public shared_window_limit {
public:
	constexpr explicit shared_per_second_limit(int allowance) noexcept
	    : shared_window_limit(allowance, std::chrono::seconds(1))
	{
	}
};

}  // namespace kern_rate

#endif
