// SPDX-License-Identifier: MIT
#include "oracle.h"

#include "reference_model.h"
#include "support/test_clock.h"
#include "support/timeval_testing.h"

#include <sstream>

namespace oracle {

namespace {

// Words only for a divergence: the call as it was made, then both outcomes.
std::string describe(const std::ostringstream &call, int module_result, int model_result,
                     const Record &module, const Record &model, uint64_t reads)
{
	std::ostringstream os;
	os << call.str() << ": module " << module_result << " stamp " << module.stamp << " counter "
	   << module.counter << " after " << reads << " clock reads; model " << model_result
	   << " stamp " << model.stamp << " counter " << model.counter;
	return os.str();
}

// Equal results are not enough: the stored state must match too, and the module must have read the
// clock exactly once. The model takes its reading as an argument, so it adds nothing to that
// count.
bool agree(int module_result, int model_result, const Record &module, const Record &model,
           uint64_t reads)
{
	return module_result == model_result && module.stamp == model.stamp &&
	       module.counter == model.counter && reads == 1;
}

}  // namespace

// Both records must be equal on entry. On agreement they are left updated and equal, so calls can
// be chained, and the returned string is empty.
std::string ratecheck(Record &module, Record &model, oxelns_timeval interval,
                      oxelns_timeval reading)
{
	// Saved because the call overwrites the record, while the message shows the values that went
	// in.
	const Record before = module;
	const oxelns_timeval interval_before = interval;
	// The clock's count runs on from earlier calls, so the difference gives this call's reads
	// alone.
	const uint64_t reads_before = test_clock::reads();
	test_clock::set(reading.tv_sec, reading.tv_usec);
	const int module_result = oxelns_ratecheck(&module.stamp, &interval);
	const uint64_t reads = test_clock::reads() - reads_before;
	// The model gets the saved interval, so a write by the module to its own copy cannot mislead
	// both sides alike.
	const int model_result = model::ratecheck(&model.stamp, &interval_before, reading);
	const bool interval_kept = interval == interval_before;
	if (interval_kept && agree(module_result, model_result, module, model, reads))
		return "";
	std::ostringstream call;
	call << "ratecheck(stamp " << before.stamp << ", interval " << interval_before << ") at "
	     << reading;
	// Reported separately, since describe() compares only results, records and reads.
	if (!interval_kept)
		return call.str() + ": the interval was written";
	return describe(call, module_result, model_result, module, model, reads);
}

// The allowance goes in by value, so unlike ratecheck there is no input argument to check for
// writes.
std::string ppsratecheck(Record &module, Record &model, int maxpps, oxelns_timeval reading)
{
	const Record before = module;
	const uint64_t reads_before = test_clock::reads();
	test_clock::set(reading.tv_sec, reading.tv_usec);
	const int module_result = oxelns_ppsratecheck(&module.stamp, &module.counter, maxpps);
	const uint64_t reads = test_clock::reads() - reads_before;
	const int model_result = model::ppsratecheck(&model.stamp, &model.counter, maxpps, reading);
	if (agree(module_result, model_result, module, model, reads))
		return "";
	std::ostringstream call;
	call << "ppsratecheck(stamp " << before.stamp << ", counter " << before.counter
	     << ", maxpps " << maxpps << ") at " << reading;
	return describe(call, module_result, model_result, module, model, reads);
}

}  // namespace oracle
