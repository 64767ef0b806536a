// SPDX-License-Identifier: MIT
// The reading in microseconds, one word that every thread reads and a test
// writes: a reading is never torn.
#include <kern_rate/set_clock.h>

#include <atomic>

namespace {

std::atomic<int64_t> reading_usec{0};
std::atomic<uint64_t> read_count{0};

constexpr int64_t kMicrosPerSecond = 1000000;

}  // namespace

extern "C" void oxelns_getmicrouptime(struct oxelns_timeval *tv) noexcept
{
	const int64_t usec = reading_usec.load(std::memory_order_acquire);
	read_count.fetch_add(1, std::memory_order_relaxed);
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
	reading_usec.store(reading.tv_sec * kMicrosPerSecond + reading.tv_usec,
	                   std::memory_order_release);
}

extern "C" void oxelns_set_clock_advance(int64_t usec) noexcept
{
	reading_usec.fetch_add(usec, std::memory_order_acq_rel);
}

extern "C" uint64_t oxelns_set_clock_reads(void) noexcept
{
	return read_count.load(std::memory_order_relaxed);
}
