// Cost per call of the checks, against the bare clock they read, against a
// hand-written mutex token bucket, over many records and many threads.
#include "fixed_clock.h"
#include "token_bucket.h"

#include <kern_rate/kern_rate.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// No window ever opens on a stamp later than any reading, so a path chosen
// by the counter and allowance stays chosen for the whole run.
constexpr oxelns_timeval kFutureStamp = {INT64_MAX / 2, 0};
constexpr oxelns_timeval kDay = {86400, 0};
constexpr oxelns_timeval kNoInterval = {0, 0};

void BM_Clock(benchmark::State &state)
{
	oxelns_timeval tv;
	for (auto _ : state) {
		oxelns_getmicrouptime(&tv);
		benchmark::DoNotOptimize(tv);
	}
}

using RatecheckFn = int (*)(oxelns_timeval *, const oxelns_timeval *);
using PpsratecheckFn = int (*)(oxelns_timeval *, int *, int);
using Ratecheck = void (*)(benchmark::State &, oxelns_timeval);
using Ppsratecheck = void (*)(benchmark::State &, int, int);

// Templates, so each check is a direct call, as a caller would make it.
template <RatecheckFn check>
void run_ratecheck(benchmark::State &state, oxelns_timeval interval)
{
	// A zero stamp passes, so the stamp is now this check's clock reading.
	oxelns_timeval stamp = {0, 0};
	check(&stamp, &kNoInterval);
	for (auto _ : state)
		benchmark::DoNotOptimize(check(&stamp, &interval));
}

template <PpsratecheckFn check>
void run_ppsratecheck(benchmark::State &state, int counter, int maxpps)
{
	oxelns_timeval stamp = kFutureStamp;
	for (auto _ : state)
		benchmark::DoNotOptimize(check(&stamp, &counter, maxpps));
}

void BM_TokenBucket(benchmark::State &state, double per_second)
{
	TokenBucket bucket(per_second, 10.0);
	for (auto _ : state)
		benchmark::DoNotOptimize(bucket.allow());
}

struct alignas(64) Limit {
	oxelns_timeval stamp;
	int counter;
};

// Independent limits visited in turn, one check each.
void visit_limits(benchmark::State &state, size_t count)
{
	std::vector<Limit> limits(count);
	size_t next = 0;
	for (auto _ : state) {
		Limit &limit = limits[next];
		benchmark::DoNotOptimize(oxelns_ppsratecheck(&limit.stamp, &limit.counter, 100));
		if (++next == limits.size())
			next = 0;
	}
}

// What a caller with many flows pays once the records no longer fit in cache.
void BM_PpsratecheckRecords(benchmark::State &state)
{
	visit_limits(state, static_cast<size_t>(state.range(0)));
}

// Each thread owns its limits, so threads should not slow each other down.
void BM_PpsratecheckThreads(benchmark::State &state)
{
	visit_limits(state, 1000);
	state.SetItemsProcessed(state.iterations());
}

// Adds each result's time as a multiple of the bare clock call, which runs first.
class RatioReporter : public benchmark::ConsoleReporter {
public:
	RatioReporter()
	    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
	{
	}

	void ReportRuns(const std::vector<Run> &runs) override
	{
		std::vector<Run> annotated = runs;
		for (Run &run : annotated) {
			if (run.run_name.function_name == "clock" && run.run_type == Run::RT_Iteration)
				clock_time_ = run.GetAdjustedRealTime();
			if (clock_time_ > 0)
				run.counters["x_clock"] = run.GetAdjustedRealTime() / clock_time_;
		}
		ConsoleReporter::ReportRuns(annotated);
	}

private:
	double clock_time_ = 0;
};

// In this order: the bare clock first, since every ratio refers to it.
void register_benchmarks()
{
	using benchmark::RegisterBenchmark;
	RegisterBenchmark("clock", BM_Clock);
	for (const bool hosted : {true, false}) {
		const std::string clock = hosted ? "hosted" : "fixed";
		const Ratecheck ratecheck = hosted ? run_ratecheck<oxelns_ratecheck>
		                                   : run_ratecheck<fixed_ratecheck>;
		const Ppsratecheck pps = hosted ? run_ppsratecheck<oxelns_ppsratecheck>
		                                : run_ppsratecheck<fixed_ppsratecheck>;
		RegisterBenchmark(("ratecheck/" + clock + "/hold").c_str(), ratecheck, kDay);
		RegisterBenchmark(("ratecheck/" + clock + "/pass").c_str(), ratecheck, kNoInterval);
		RegisterBenchmark(("ppsratecheck/" + clock + "/hold").c_str(), pps, 10, 5);
		RegisterBenchmark(("ppsratecheck/" + clock + "/pass").c_str(), pps, 0, INT_MAX);
		RegisterBenchmark(("ppsratecheck/" + clock + "/saturated").c_str(), pps, INT_MAX,
		                  INT_MAX);
		RegisterBenchmark(("ppsratecheck/" + clock + "/no_limit").c_str(), pps, 0, -1);
	}
	RegisterBenchmark("token_bucket/mostly_hold", BM_TokenBucket, 5.0);
	RegisterBenchmark("token_bucket/pass", BM_TokenBucket, 1e12);
	RegisterBenchmark("ppsratecheck/records", BM_PpsratecheckRecords)
	    ->Arg(1)
	    ->Arg(1000)
	    ->Arg(1000000);
	RegisterBenchmark("ppsratecheck/threads", BM_PpsratecheckThreads)
	    ->Threads(1)
	    ->Threads(2)
	    ->Threads(4)
	    ->Threads(8)
	    ->UseRealTime();
}

}  // namespace

int main(int argc, char **argv)
{
	register_benchmarks();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
