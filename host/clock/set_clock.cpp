// SPDX-License-Identifier: MIT
// The reading in microseconds, one word that every thread reads and a test
// writes: a reading is never torn.  The compiler's atomic built-ins, not
// std::atomic, so that no build leaves a library template in the archive.
#include <kern_rate/set_clock.h>

namespace {

int64_t reading_usec;
uint64_t read_count;

constexpr int64_t kMicrosPerSecond = 1000000;

}  // namespace

extern "C" void oxelns_getmicrouptime(struct oxelns_timeval *tv) noexcept
{
	const int64_t usec = __atomic_load_n(&reading_usec, __ATOMIC_ACQUIRE);
	__atomic_fetch_add(&read_count, 1, __ATOMIC_RELAXED);
	// Normalised, toward the earlier second for a negative reading.
	int64_t sec = usec / kMicrosPerSecond, rest = usec % kMicrosPerSecond;
	if (rest < 0) {
		sec -= 1;
		rest += kMicrosPerSecond;
	}
	*tv = {sec, static_cast<int32_t>(rest)};
}

extern "C" void oxelns_set_clock(struct oxelns_timeval reading) noexcept
{
	__atomic_store_n(&reading_usec, reading.tv_sec * kMicrosPerSecond + reading.tv_usec,
	                 __ATOMIC_RELEASE);
}

extern "C" void oxelns_set_clock_advance(int64_t usec) noexcept
{
	__atomic_fetch_add(&reading_usec, usec, __ATOMIC_ACQ_REL);
}

extern "C" uint64_t oxelns_set_clock_reads(void) noexcept
{
	return __atomic_load_n(&read_count, __ATOMIC_RELAXED);
}
