// SPDX-License-Identifier: MIT
// C++17 view of the kern_rate checks for host programs: an interval limit
// built from a std::chrono duration and a per-second limit, each a small
// value that owns its records and calls the module's entry points.  Header
// only; the module and a clock are linked as for <kern_rate/kern_rate.h>.
//
// No allocation and no lock: one object serves one thread at a time, or its
// owner guards it, for example with a std::mutex around allow().  For limits
// that threads share without a lock, see <kern_rate/shared_limit.hpp>.
#ifndef KERN_RATE_LIMIT_HPP
#define KERN_RATE_LIMIT_HPP

#if __cplusplus < 201703L
#error "<kern_rate/limit.hpp> needs C++17 or later: compile with -std=c++17"
#endif

#include <kern_rate/kern_rate.h>

#include <cassert>
#include <chrono>
#include <cstdint>
#include <ratio>
#include <type_traits>

namespace kern_rate {

namespace detail {

// Not constexpr: reaching it while a constant is evaluated stops the
// compilation, and at run time a debug build stops at the assertion.
inline void interval_out_of_range() noexcept
{
	assert(false && "kern_rate: interval too large for the record");
}

// A decision's count of held calls: on a pass, those held since the last
// pass become what held_since_pass() says; held calls stop at the type's
// largest value rather than wrap.
constexpr bool count_held(bool passed, unsigned long *held, unsigned long *since_pass) noexcept
{
	if (passed) {
		*since_pass = *held;
		*held = 0;
	} else if (*held != static_cast<unsigned long>(-1)) {
		++*held;
	}
	return passed;
}

}  // namespace detail

// The duration as a normalised record: whole seconds, then microseconds
// from 0 to 999999.  A part finer than a microsecond is truncated toward
// zero.  Precondition: the seconds fit the record's 64-bit field; outside
// that the conversion is no constant expression, a debug build asserts, and
// otherwise the value saturates at the nearest end of the record's range.
template <class Rep, class Period>
constexpr oxelns_timeval to_timeval(std::chrono::duration<Rep, Period> d) noexcept
{
	static_assert(std::is_arithmetic_v<Rep>, "an interval counts in a number type");
	using std::chrono::duration;
	using std::chrono::duration_cast;
	// Compared in seconds as long double, which holds every 64-bit count.
	const long double seconds = duration<long double>(d).count();
	constexpr long double kBound = 9223372036854775808.0L;  // 2^63
	if (!(seconds > -kBound + 1 && seconds < kBound)) {
		detail::interval_out_of_range();
		return seconds > 0 ? oxelns_timeval{INT64_MAX, 999999}
		                   : oxelns_timeval{INT64_MIN, 0};
	}
	std::int64_t sec = 0;
	std::int64_t usec = 0;
	if constexpr (std::is_floating_point_v<Rep>) {
		// In microseconds, so that 0.25 ms stays exactly 250 us.
		const long double micros = duration<long double, std::micro>(d).count();
		sec = static_cast<std::int64_t>(micros / 1e6L);
		usec = static_cast<std::int64_t>(micros - static_cast<long double>(sec) * 1e6L);
	} else {
		const auto whole = duration_cast<duration<std::int64_t>>(d);
		sec = whole.count();
		usec = duration_cast<duration<std::int64_t, std::micro>>(d - whole).count();
	}
	if (usec < 0) {
		sec -= 1;
		usec += 1000000;
	}
	return oxelns_timeval{sec, static_cast<std::int32_t>(usec)};
}

// Lets an event through at most once per interval, measured from the last
// event let through; the first call after construction or reset() passes.
class interval_limit {
public:
	template <class Rep, class Period>
	constexpr explicit interval_limit(std::chrono::duration<Rep, Period> interval) noexcept
	    : interval_(to_timeval(interval))
	{
	}

	// One check, one clock reading: true when the event may go ahead.
	[[nodiscard]] bool allow() noexcept
	{
		return detail::count_held(oxelns_ratecheck(&last_, &interval_) != 0, &held_,
		                          &held_since_pass_);
	}

	// Once allow() has returned true: the calls held between the pass before
	// it and this one, as Linux's "N callbacks suppressed" counts them.
	unsigned long held_since_pass() const noexcept { return held_since_pass_; }

	// Forgets the last event let through: the next call passes.
	void reset() noexcept
	{
		last_ = {0, 0};
		held_ = held_since_pass_ = 0;
	}

private:
	oxelns_timeval last_ = {0, 0};
	oxelns_timeval interval_;
	unsigned long held_ = 0;
	unsigned long held_since_pass_ = 0;
};

// Lets through at most `allowance` events in each one-second window:
// negative for no limit, 0 for none.  Every call counts, passed or not.
class per_second_limit {
public:
	constexpr explicit per_second_limit(int allowance) noexcept : allowance_(allowance) {}

	// One check, one clock reading: true when the event may go ahead.
	[[nodiscard]] bool allow() noexcept
	{
		return detail::count_held(oxelns_ppsratecheck(&window_, &calls_, allowance_) != 0,
		                          &held_, &held_since_pass_);
	}

	// Once allow() has returned true: the calls held between the pass before
	// it and this one, whatever the windows they fell in.
	unsigned long held_since_pass() const noexcept { return held_since_pass_; }

	// Ends the window: the next call opens a new one.
	void reset() noexcept
	{
		window_ = {0, 0};
		calls_ = 0;
		held_ = held_since_pass_ = 0;
	}

	// Calls counted in the current window as of the last allow(), this
	// one included, held back ones too; it stops at INT_MAX.
	int calls_in_window() const noexcept { return calls_; }

private:
	oxelns_timeval window_ = {0, 0};
	int calls_ = 0;
	int allowance_;
	unsigned long held_ = 0;
	unsigned long held_since_pass_ = 0;
};

}  // namespace kern_rate

#endif
