/* SPDX-License-Identifier: MIT */
// Runs one call on the module, through the test clock, and on the reference
// model, from the same record and reading, and says how they differ.
#pragma once

#include <kern_rate/kern_rate.h>

#include <string>

namespace oracle {

struct Record {
	oxelns_timeval stamp;
	int counter;
};

// Empty when result, stamp, counter and clock reads agree; otherwise the
// call and the difference.  Both records advance either way.
std::string ratecheck(Record &module, Record &model, oxelns_timeval interval,
                      oxelns_timeval reading);
std::string ppsratecheck(Record &module, Record &model, int maxpps, oxelns_timeval reading);

}  // namespace oracle
