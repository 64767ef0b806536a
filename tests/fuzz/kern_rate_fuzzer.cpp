// SPDX-License-Identifier: MIT
// libFuzzer target: the input is a sequence of calls on one record, with
// arbitrary field values; each call is checked against the reference model.
#include "oracle/oracle.h"
#include "support/test_clock.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Decodes the fuzz bytes into two equal records and then into operations applied to both until the
// bytes run out. A comparison yields a text that is empty on agreement; any other text is printed
// and the process aborts, which libFuzzer reports as a crash. The tally lives outside the target
// function, so it adds up over the inputs of a run and is printed at normal exit.
unsigned long long calls_compared;

void report_calls()
{
	std::fprintf(stderr, "kern_rate_fuzzer: %llu calls compared\n", calls_compared);
}

oxelns_timeval take_timeval(FuzzedDataProvider &input)
{
	const int64_t sec = input.ConsumeIntegral<int64_t>();
	const int32_t usec = input.ConsumeIntegral<int32_t>();
	return {sec, usec};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	std::atexit(report_calls);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider input(data, size);
	test_clock::reset();
	oracle::Record module{take_timeval(input), input.ConsumeIntegral<int>()};
	oracle::Record model = module;
	while (input.remaining_bytes() > 0) {
		std::string divergence;
		switch (input.ConsumeIntegralInRange<int>(0, 3)) {
		case 0: {
			// Read into a local first: function arguments are evaluated in unspecified order, so
			// two reads within one call could decode the same bytes differently between compilers.
			const oxelns_timeval interval = take_timeval(input);
			divergence =
			    oracle::ratecheck(module, model, interval, take_timeval(input));
			break;
		}
		case 1: {
			const int maxpps = input.ConsumeIntegral<int>();
			divergence =
			    oracle::ppsratecheck(module, model, maxpps, take_timeval(input));
			break;
		}
		case 2:
			module.stamp = model.stamp = take_timeval(input);
			continue;
		default:
			module.counter = model.counter = input.ConsumeIntegral<int>();
			continue;
		}
		++calls_compared;
		if (!divergence.empty()) {
			std::fprintf(stderr, "divergence: %s\n", divergence.c_str());
			std::abort();
		}
	}
	return 0;
}
