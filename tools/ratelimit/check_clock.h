// SPDX-License-Identifier: MIT
// The clock the module's checks read, for the filter: it stands still at
// the reading the filter last gave it, since every line of a block arrived
// at the same moment.
#pragma once

#include <kern_rate/kern_rate.h>

namespace ratelimit {

// The checks see this reading until the next call.
void set_check_clock(oxelns_timeval now);

}  // namespace ratelimit
