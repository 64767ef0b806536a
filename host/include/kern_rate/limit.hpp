// SPDX-License-Identifier: MIT
// C++17 view of the kern_rate checks for host programs: an interval limit
// built from a std::chrono duration, a per-second limit and a limit over a
// window of any span, each a small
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
#include <kern_rate/window_scale.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <climits>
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

// After the first of a batch of calls at one reading: the rest, `passes`
// of them passing first and the others held, counted as that many calls of
// allow() would count them.
constexpr void count_rest(long rest, long passes, unsigned long *held,
                          unsigned long *since_pass) noexcept
{
	if (passes > 0) {
		*since_pass = *held;
		*held = 0;
	}
	const auto holds = static_cast<unsigned long>(rest - passes);
	*held = holds > static_cast<unsigned long>(-1) - *held ? static_cast<unsigned long>(-1)
	                                                       : *held + holds;
}

inline void span_out_of_range() noexcept
{
	assert(false && "kern_rate: a window's span is from 1 ms to 100 days");
}

// A window's span in whole microseconds, a finer part truncated.  Outside
// 1 ms to 100 days: no constant expression, a debug build asserts, and
// otherwise the nearest end.
template <class Rep, class Period>
constexpr std::int64_t span_micros(std::chrono::duration<Rep, Period> span) noexcept
{
	static_assert(std::is_arithmetic_v<Rep>, "a span counts in a number type");
	const long double micros = std::chrono::duration<long double, std::micro>(span).count();
	if (!(micros >= window_scale::min_span && micros <= window_scale::max_span)) {
		span_out_of_range();
		return micros > window_scale::max_span ? window_scale::max_span
		                                       : window_scale::min_span;
	}
	return static_cast<std::int64_t>(micros);
}

constexpr std::int64_t micros_of(oxelns_timeval t) noexcept
{
	return t.tv_sec * window_scale::micros_per_second + t.tv_usec;
}

constexpr oxelns_timeval timeval_of(std::int64_t micros) noexcept
{
	std::int64_t sec = micros / window_scale::micros_per_second;
	std::int64_t usec = micros % window_scale::micros_per_second;
	if (usec < 0) {
		sec -= 1;
		usec += window_scale::micros_per_second;
	}
	return {sec, static_cast<std::int32_t>(usec)};
}

// The module's "never": a stamp of zero.
constexpr bool is_zero(oxelns_timeval t) noexcept { return t.tv_sec == 0 && t.tv_usec == 0; }

// a + b, at most INT64_MAX, for readings and spans (no sum below INT64_MIN).
constexpr std::int64_t add_saturated(std::int64_t a, std::int64_t b) noexcept
{
	return b > 0 && a > INT64_MAX - b ? INT64_MAX : a + b;
}

// The stamp on the real clock on which the module's one-second window ends
// where a window that opened at the checks' reading `opened` ends: a second
// before the first real reading at which the checks read a second later.
// So the module, reading the real clock once, decides as it would on the
// checks' clock.  A zero stamp, no window yet, stays zero; a span of one
// second is the identity.
constexpr oxelns_timeval module_stamp(const window_scale &scale, oxelns_timeval opened) noexcept
{
	constexpr std::int64_t second = window_scale::micros_per_second;
	if (scale.span == second || is_zero(opened))
		return opened;
	return timeval_of(scale.to_real(add_saturated(micros_of(opened), second)) - second);
}

// After the module's call on module_stamp(), which left `before` as `after`:
// the checks' reading at the window's start, changed only when the module
// opened a new window, at the real reading it wrote.
constexpr oxelns_timeval opened_after(const window_scale &scale, oxelns_timeval opened,
                                      oxelns_timeval before, oxelns_timeval after) noexcept
{
	if (after.tv_sec == before.tv_sec && after.tv_usec == before.tv_usec)
		return opened;
	return scale.span == window_scale::micros_per_second
	           ? after
	           : timeval_of(scale.to_check(micros_of(after)));
}

}  // namespace detail

// The clock the module reads, as a std::chrono clock: the hosted uptime
// clock, or the settable one a test links in its place.  One read a now().
struct uptime_clock {
	using rep = std::int64_t;
	using period = std::micro;
	using duration = std::chrono::microseconds;
	using time_point = std::chrono::time_point<uptime_clock>;
	static constexpr bool is_steady = true;

	static time_point now() noexcept
	{
		oxelns_timeval tv;
		oxelns_getmicrouptime(&tv);
		return time_point(duration(detail::micros_of(tv)));
	}
};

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

	// n calls at one reading, decided as n calls of allow() would be, with
	// one check: how many pass, the first ones.  At most one, unless the
	// interval is none (or less) or the stamp the module wrote is zero, when
	// all pass.  n of 0 or less decides nothing.
	[[nodiscard]] long allow(long n) noexcept
	{
		if (n <= 0)
			return 0;
		const bool first = allow();
		const bool no_interval = interval_.tv_sec < 0 || detail::is_zero(interval_);
		const long passes = first && (detail::is_zero(last_) || no_interval) ? n - 1 : 0;
		detail::count_rest(n - 1, passes, &held_, &held_since_pass_);
		return (first ? 1 : 0) + passes;
	}

	// The reading at which allow() would next pass, now when it would pass
	// now: the last pass plus the interval.  One read of the clock; nothing
	// is counted.
	uptime_clock::time_point next_pass() const noexcept
	{
		const uptime_clock::time_point now = uptime_clock::now();
		if (detail::is_zero(last_))
			return now;
		const std::int64_t turn =
		    detail::add_saturated(detail::micros_of(last_), detail::micros_of(interval_));
		return std::max(now, uptime_clock::time_point(uptime_clock::duration(turn)));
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

// Lets through at most `allowance` events in each window of `span`, from
// 1 ms to 100 days: negative for no limit, 0 for none.  Every call counts,
// passed or not.  The module's one-second window, on a clock on which one
// second is one span (<kern_rate/window_scale.hpp>), so that it decides as
// `ratelimit -n allowance/span` does.  While the clock reads below
// span/1 s microseconds the checks read 0, the module's "never": each call
// there passes and opens a window.  A window that opened before the
// clock's first second and would end at exactly 1 s is, to the module, a
// window never opened: the next call opens one.
class window_limit {
public:
	template <class Rep, class Period>
	constexpr window_limit(int allowance, std::chrono::duration<Rep, Period> span) noexcept
	    : scale_{detail::span_micros(span)}, allowance_(allowance)
	{
	}

	// One check, one clock reading: true when the event may go ahead.
	[[nodiscard]] bool allow() noexcept
	{
		const oxelns_timeval before = detail::module_stamp(scale_, opened_);
		oxelns_timeval stamp = before;
		const bool passed = oxelns_ppsratecheck(&stamp, &calls_, allowance_) != 0;
		opened_ = detail::opened_after(scale_, opened_, before, stamp);
		return detail::count_held(passed, &held_, &held_since_pass_);
	}

	// n calls at one reading, decided as n calls of allow() would be, with
	// one check: how many pass, the first ones; the window counts all n, up
	// to INT_MAX.  n of 0 or less decides nothing.
	[[nodiscard]] long allow(long n) noexcept
	{
		if (n <= 0)
			return 0;
		const bool first = allow();
		const long rest = n - 1;
		long passes = 0;
		if (detail::is_zero(detail::module_stamp(scale_, opened_))) {
			// A stamp the module takes for "never": each call opens a window
			// of its own, and decides as the first did.
			passes = first ? rest : 0;
		} else {
			const long room =
			    allowance_ < 0
			        ? rest
			        : std::max(0L,
			                   std::min(rest, static_cast<long>(allowance_) - calls_));
			passes = first ? room : 0;
			calls_ =
			    rest > INT_MAX - calls_ ? INT_MAX : calls_ + static_cast<int>(rest);
		}
		detail::count_rest(rest, passes, &held_, &held_since_pass_);
		return (first ? 1 : 0) + passes;
	}

	// The reading at which allow() would next pass, now when it would pass
	// now: the window's end once its allowance is spent; never (the clock's
	// largest time point) under an allowance of 0.  One read of the clock;
	// nothing is counted.
	uptime_clock::time_point next_pass() const noexcept
	{
		const uptime_clock::time_point now = uptime_clock::now();
		if (allowance_ == 0)
			return uptime_clock::time_point::max();
		const oxelns_timeval stamp = detail::module_stamp(scale_, opened_);
		if (allowance_ < 0 || calls_ < allowance_ || detail::is_zero(stamp))
			return now;
		// The module opens the next window a second after its stamp.
		const std::int64_t end = detail::add_saturated(detail::micros_of(stamp),
		                                               window_scale::micros_per_second);
		return std::max(now, uptime_clock::time_point(uptime_clock::duration(end)));
	}

	// Once allow() has returned true: the calls held between the pass before
	// it and this one, whatever the windows they fell in.
	unsigned long held_since_pass() const noexcept { return held_since_pass_; }

	// Ends the window: the next call opens a new one.
	void reset() noexcept
	{
		opened_ = {0, 0};
		calls_ = 0;
		held_ = held_since_pass_ = 0;
	}

	// Calls counted in the current window as of the last allow(), this
	// one included, held back ones too; it stops at INT_MAX.
	int calls_in_window() const noexcept { return calls_; }

	// The span in microseconds, as the window counts it.
	constexpr std::int64_t span_micros() const noexcept { return scale_.span; }

private:
	window_scale scale_;
	oxelns_timeval opened_ = {0, 0};  // the checks' reading at the window's start
	int calls_ = 0;
	int allowance_;
	unsigned long held_ = 0;
	unsigned long held_since_pass_ = 0;
};

// Lets through at most `allowance` events in each one-second window:
// negative for no limit, 0 for none.  Every call counts, passed or not.
// The window limit of one second, which is the module's own window: each
// decision is ppsratecheck's on the limit's records.
class per_second_limit : public window_limit {
public:
	constexpr explicit per_second_limit(int allowance) noexcept
	    : window_limit(allowance, std::chrono::seconds(1))
	{
	}
};

}  // namespace kern_rate

#endif
