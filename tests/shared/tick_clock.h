/* SPDX-License-Identifier: MIT */
// A clock that any number of threads read at once: each reading takes the
// next tick of one global count, so the ticks put every reading in one
// order, and a reading is a function of its tick.  It stands in for
// oxelns_getmicrouptime, and stalls each read for a random while on both
// sides of the tick, so that other threads commit between a call's load
// and its commit.
#pragma once

#include <kern_rate/kern_rate.h>

#include <cstdint>

namespace tick_clock {

struct config {
	std::int64_t start_usec;       // the reading at tick 0
	std::int64_t usec_per_step;    // how far a step moves the reading
	std::uint64_t ticks_per_step;  // readings that stay equal, as a coarse clock's
	unsigned max_stall;            // spins on each side of a tick, at most
};

// Ticks from 0 again, with these readings.
void reset(const config &c);

// The tick of this thread's last reading.
std::uint64_t last_tick();

// The reading at a tick.
oxelns_timeval reading_at(std::uint64_t tick);

// From now on every read returns the reading at this tick, takes no tick
// and does not stall, until the next reset().
void freeze_at(std::uint64_t tick);

}  // namespace tick_clock
