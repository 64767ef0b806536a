// SPDX-License-Identifier: MIT
#include "check_clock.h"

namespace {
oxelns_timeval reading;
}  // namespace

// The archive's clock: whoever links the filter gets this one.
extern "C" void oxelns_getmicrouptime(struct oxelns_timeval *tv) noexcept { *tv = reading; }

namespace ratelimit {

void set_check_clock(oxelns_timeval now) { reading = now; }

}  // namespace ratelimit
