// SPDX-License-Identifier: MIT
// One limit, called by 1 to 64 threads at once: the shared limits against a
// std::mutex around the plain limit and the mutex token bucket.  Each row
// reports per_call, the wall time over all calls of all threads.
#include "token_bucket.h"

#include <kern_rate/limit.hpp>
#include <kern_rate/shared_limit.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;

// Work between two calls: a dependent chain the compiler cannot drop, about
// 100 ns here; the "work" rows show what it costs alone.
constexpr int kWorkSteps = 100;

void work() noexcept
{
	std::uint64_t x = 0x9e3779b97f4a7c15u;
	for (int i = 0; i < kWorkSteps; ++i) {
		x ^= x << 13;
		x ^= x >> 7;
		benchmark::DoNotOptimize(x);
	}
}

template <class Call>
void run(benchmark::State &state, bool with_work, Call call)
{
	for (auto _ : state) {
		benchmark::DoNotOptimize(call());
		if (with_work)
			work();
	}
	// Seconds per call over all threads' calls, shown with its SI prefix.
	state.counters["per_call"] =
	    benchmark::Counter(static_cast<double>(state.iterations()),
	                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The limits every thread of a row shares.  An interval of a day holds after
// its first pass; an allowance of 10 is spent after ten calls of a second;
// INT_MAX passes every call.
kern_rate::shared_interval_limit shared_day(24h);
kern_rate::shared_per_second_limit shared_spent(10);
kern_rate::shared_per_second_limit shared_no_limit(-1);
kern_rate::shared_per_second_limit shared_passing(INT_MAX);

struct guarded_interval {
	std::mutex lock;
	kern_rate::interval_limit limit{24h};
	bool allow()
	{
		std::lock_guard<std::mutex> hold(lock);
		return limit.allow();
	}
};

struct guarded_per_second {
	std::mutex lock;
	kern_rate::per_second_limit limit;
	explicit guarded_per_second(int allowance) : limit(allowance) {}
	bool allow()
	{
		std::lock_guard<std::mutex> hold(lock);
		return limit.allow();
	}
};

guarded_interval mutex_day;
guarded_per_second mutex_spent(10);
guarded_per_second mutex_no_limit(-1);
guarded_per_second mutex_passing(INT_MAX);
TokenBucket bucket_spent(10.0, 10.0);
TokenBucket bucket_passing(1e12, 1e12);

void BM_Clock(benchmark::State &state)
{
	run(state, false, [] {
		oxelns_timeval tv;
		oxelns_getmicrouptime(&tv);
		return tv.tv_usec;
	});
}

void BM_Work(benchmark::State &state)
{
	run(state, true, [] { return 0; });
}

void threads(benchmark::internal::Benchmark *b)
{
	b->Threads(1)->Threads(2)->Threads(8)->Threads(16)->Threads(32)->Threads(64)->UseRealTime();
}

// One row of threads calling one limit, with or without work between calls.
// What one thread pays over the plain limit is in the one_thread rows.
template <class Limit>
void register_row(const std::string &name, Limit &limit, bool with_work)
{
	benchmark::RegisterBenchmark(name.c_str(), [&limit, with_work](benchmark::State &state) {
		run(state, with_work, [&limit] { return limit.allow(); });
	})->Apply(threads);
}

[[maybe_unused]] const bool registered = [] {
	benchmark::RegisterBenchmark("threads/clock", BM_Clock)->Apply(threads);
	benchmark::RegisterBenchmark("threads/work", BM_Work)->Apply(threads);
	register_row("threads/interval_hold/shared", shared_day, false);
	register_row("threads/interval_hold/mutex", mutex_day, false);
	for (const bool with_work : {false, true}) {
		const std::string work_suffix = with_work ? "/work" : "";
		const auto row = [&](const char *name) {
			return std::string("threads/") + name + work_suffix;
		};
		register_row(row("per_second_spent/shared"), shared_spent, with_work);
		register_row(row("per_second_spent/mutex"), mutex_spent, with_work);
		register_row(row("per_second_spent/bucket"), bucket_spent, with_work);
		register_row(row("per_second_no_limit/shared"), shared_no_limit, with_work);
		register_row(row("per_second_no_limit/mutex"), mutex_no_limit, with_work);
		register_row(row("per_second_passing/shared"), shared_passing, with_work);
		register_row(row("per_second_passing/mutex"), mutex_passing, with_work);
		register_row(row("per_second_passing/bucket"), bucket_passing, with_work);
	}
	return true;
}();

}  // namespace
