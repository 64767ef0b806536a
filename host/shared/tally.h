// SPDX-License-Identifier: MIT
// A count of calls in a window, in one 64-bit word: the window's number
// above, the count below.  The record's second word is one, and so is each
// stripe that counts the calls the records settle.
#pragma once

#include <climits>
#include <cstdint>

namespace kern_rate::detail {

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

// A stripe after one more call of a window: its count stops at INT_MAX, as
// the module's does.  A stripe of another window starts afresh while the
// call's window is still the record's (`record_window()`, read only then):
// no window is later than the record's, so the stripe's is earlier, however
// far back it lies.  Once the record has moved on, the call's window is over
// and nothing reads its count any more: the stripe, perhaps counting a
// later window, is left alone.  Windows are compared only for equality, so
// that no number of windows makes an old one look later.
template <class RecordWindow>
constexpr std::uint64_t counted_once_more(std::uint64_t stripe, std::uint32_t window,
                                          RecordWindow record_window) noexcept
{
	if (window_of(stripe) == window)
		return count_of(stripe) == INT_MAX ? stripe : stripe + 1;
	if (record_window() != window)
		return stripe;
	return tally(window, 1);
}

// The calls of the record's window: its committed count and the stripes of
// that window, stopping at INT_MAX.
template <class Stripes, class Load>
constexpr int calls_in(std::uint64_t record, const Stripes &stripes, Load load) noexcept
{
	std::int64_t calls = count_of(record);
	for (const auto &stripe : stripes) {
		const std::uint64_t counted = load(stripe);
		if (window_of(counted) == window_of(record))
			calls += count_of(counted);
	}
	return calls > INT_MAX ? INT_MAX : static_cast<int>(calls);
}

}  // namespace kern_rate::detail
