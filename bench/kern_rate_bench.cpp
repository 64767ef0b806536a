// SPDX-License-Identifier: MIT
// Cost per call of the checks, against the bare clock they read, against a
// hand-written mutex token bucket, over many records and many threads.
#include "fixed_clock.h"
#include "token_bucket.h"

#include <kern_rate/kern_rate.h>
#include <kern_rate/limit.hpp>
#include <kern_rate/shared_limit.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// Every ratio to the clock comes from blocks of bare clock reads and blocks
// of the subject's calls taken in turn, so that a noisy moment hits both.
// Many short rounds: a slow spell of the machine spans both blocks of a round.
constexpr int kRounds = 63;
constexpr int kCallsPerBlock = 1 << 16;

template <class Fn>
double ns_per_call(Fn &fn)
{
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < kCallsPerBlock; ++i)
		fn();
	const std::chrono::duration<double, std::nano> spent =
	    std::chrono::steady_clock::now() - start;
	return spent.count() / kCallsPerBlock;
}

// The value below which the given fraction of the values lies.
double quantile(std::vector<double> values, double fraction)
{
	std::sort(values.begin(), values.end());
	return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

double median(const std::vector<double> &values) { return quantile(values, 0.5); }

// Reports the subject's median time per call, x_clock (its median over the
// clock's median), and the spread: the quartiles of one round's ratio.
template <class Subject>
void paired(benchmark::State &state, Subject subject)
{
	oxelns_timeval tv;
	auto clock = [&tv] {
		oxelns_getmicrouptime(&tv);
		benchmark::DoNotOptimize(tv);
	};
	std::vector<double> clock_ns, subject_ns, ratios;
	for (auto _ : state) {
		for (int round = 0; round < kRounds; ++round) {
			// Which goes first alternates, so a drift in speed favours neither.
			double c, s;
			if (round % 2 == 0) {
				c = ns_per_call(clock);
				s = ns_per_call(subject);
			} else {
				s = ns_per_call(subject);
				c = ns_per_call(clock);
			}
			clock_ns.push_back(c);
			subject_ns.push_back(s);
			ratios.push_back(s / c);
		}
		state.SetIterationTime(median(subject_ns) * 1e-9);
	}
	state.counters["clock_ns"] = median(clock_ns);
	state.counters["x_clock"] = median(subject_ns) / median(clock_ns);
	state.counters["x_q1"] = quantile(ratios, 0.25);
	state.counters["x_q3"] = quantile(ratios, 0.75);
}

using RatecheckFn = int (*)(oxelns_timeval *, const oxelns_timeval *);
using PpsratecheckFn = int (*)(oxelns_timeval *, int *, int);

// Templates, so each check is a direct call, as a caller would make it.
template <RatecheckFn check>
void run_ratecheck(benchmark::State &state, oxelns_timeval interval)
{
	// A zero stamp passes, so the stamp is now this check's clock reading.
	oxelns_timeval stamp = {0, 0};
	check(&stamp, &kNoInterval);
	paired(state, [&] { benchmark::DoNotOptimize(check(&stamp, &interval)); });
}

template <PpsratecheckFn check>
void run_ppsratecheck(benchmark::State &state, int counter, int maxpps)
{
	oxelns_timeval stamp = kFutureStamp;
	paired(state, [&] { benchmark::DoNotOptimize(check(&stamp, &counter, maxpps)); });
}

void BM_TokenBucket(benchmark::State &state, double per_second)
{
	TokenBucket bucket(per_second, 10.0);
	paired(state, [&] { benchmark::DoNotOptimize(bucket.allow()); });
}

struct alignas(64) Limit {
	oxelns_timeval stamp;
	int counter;
};

// Independent limits visited in turn, one check each.
class Limits {
public:
	explicit Limits(size_t count) : limits_(count) {}

	void check_next()
	{
		Limit &limit = limits_[next_];
		benchmark::DoNotOptimize(oxelns_ppsratecheck(&limit.stamp, &limit.counter, 100));
		if (++next_ == limits_.size())
			next_ = 0;
	}

private:
	std::vector<Limit> limits_;
	size_t next_ = 0;
};

// What a caller with many flows pays once the records no longer fit in cache.
void BM_PpsratecheckRecords(benchmark::State &state, size_t count)
{
	Limits limits(count);
	paired(state, [&] { limits.check_next(); });
}

// Each thread owns its limits, so threads should not slow each other down.
void BM_PpsratecheckThreads(benchmark::State &state)
{
	Limits limits(1000);
	for (auto _ : state)
		limits.check_next();
	state.SetItemsProcessed(state.iterations());
}

// One thread: what sharing costs over the plain value, each paired with the
// clock so that the two rows' x_clock compare.
template <class Limit, class... Args>
void BM_OneThread(benchmark::State &state, Args... args)
{
	Limit limit(args...);
	// A pass first: afterwards a day's interval holds, and ten calls spend
	// an allowance of ten for the rest of the window.
	for (int i = 0; i < 10; ++i)
		benchmark::DoNotOptimize(limit.allow());
	paired(state, [&] { benchmark::DoNotOptimize(limit.allow()); });
}

template <class Function, class... Args>
void register_paired(const std::string &name, Function function, Args... args)
{
	benchmark::RegisterBenchmark(name.c_str(), function, args...)
	    ->Iterations(1)
	    ->UseManualTime()
	    ->Unit(benchmark::kNanosecond);
}

void register_benchmarks()
{
	using benchmark::RegisterBenchmark;
	RegisterBenchmark("clock", BM_Clock);
	for (const bool hosted : {true, false}) {
		const std::string clock = hosted ? "hosted" : "fixed";
		const auto ratecheck =
		    hosted ? run_ratecheck<oxelns_ratecheck> : run_ratecheck<fixed_ratecheck>;
		const auto pps = hosted ? run_ppsratecheck<oxelns_ppsratecheck>
		                        : run_ppsratecheck<fixed_ppsratecheck>;
		register_paired("ratecheck/" + clock + "/hold", ratecheck, kDay);
		register_paired("ratecheck/" + clock + "/pass", ratecheck, kNoInterval);
		register_paired("ppsratecheck/" + clock + "/hold", pps, 10, 5);
		register_paired("ppsratecheck/" + clock + "/pass", pps, 0, INT_MAX);
		register_paired("ppsratecheck/" + clock + "/saturated", pps, INT_MAX, INT_MAX);
		register_paired("ppsratecheck/" + clock + "/no_limit", pps, 0, -1);
	}
	register_paired("token_bucket/mostly_hold", BM_TokenBucket, 5.0);
	register_paired("token_bucket/pass", BM_TokenBucket, 1e12);
	using namespace std::chrono_literals;
	register_paired("one_thread/interval_hold/plain",
	                BM_OneThread<kern_rate::interval_limit, std::chrono::hours>, 24h);
	register_paired("one_thread/interval_hold/shared",
	                BM_OneThread<kern_rate::shared_interval_limit, std::chrono::hours>, 24h);
	for (const int allowance : {10, -1, INT_MAX}) {
		const std::string path = allowance == 10 ? "spent"
		                         : allowance < 0 ? "no_limit"
		                                         : "passing";
		register_paired("one_thread/per_second_" + path + "/plain",
		                BM_OneThread<kern_rate::per_second_limit, int>, allowance);
		register_paired("one_thread/per_second_" + path + "/shared",
		                BM_OneThread<kern_rate::shared_per_second_limit, int>, allowance);
	}
	for (const size_t records : {size_t{1}, size_t{1000}, size_t{1000000}})
		register_paired("ppsratecheck/records/" + std::to_string(records),
		                BM_PpsratecheckRecords, records);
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
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
