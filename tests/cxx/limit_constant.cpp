// SPDX-License-Identifier: MIT
// A limit fixed at compile time.  Built as it is, it compiles; with
// KERN_RATE_TOO_LARGE, whose interval the record cannot hold, it must not.
#include <kern_rate/limit.hpp>

#include <chrono>

#ifdef KERN_RATE_TOO_LARGE
constexpr kern_rate::interval_limit kEvery{std::chrono::hours::max()};
#else
constexpr kern_rate::interval_limit kEvery{std::chrono::hours(1)};
#endif

kern_rate::interval_limit copy_of_constant_limit() { return kEvery; }
