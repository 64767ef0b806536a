// SPDX-License-Identifier: MIT
// One limit, called by 1 to 8 threads at once: the shared limits against a
// std::mutex around the plain limit and the mutex token bucket.  Each row
// reports ns_per_call, the wall time over all calls of all threads.
#include "token_bucket.h"

#include <kern_rate/limit.hpp>
#include <kern_rate/shared_limit.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>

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
	state.counters["ns_per_call"] = benchmark::Counter(
	    static_cast<double>(state.iterations()) * 1e-9,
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

// Each thread's own plain limit: what one thread pays without sharing.
thread_local kern_rate::interval_limit own_day(24h);
thread_local kern_rate::per_second_limit own_spent(10);
thread_local kern_rate::per_second_limit own_passing(INT_MAX);

void BM_Clock(benchmark::State &state)
{
	run(state, false, [] {
		oxelns_timeval tv;
		oxelns_getmicrouptime(&tv);
		return tv.tv_usec;
	});
}
void BM_Work(benchmark::State &state) { run(state, true, [] { return 0; }); }

void BM_IntervalHold(benchmark::State &state, int how)
{
	switch (how) {
	case 0: run(state, false, [] { return shared_day.allow(); }); break;
	case 1: run(state, false, [] { return mutex_day.allow(); }); break;
	default: run(state, false, [] { return own_day.allow(); }); break;
	}
}

void BM_PerSecond(benchmark::State &state, const char *path, int how, bool with_work)
{
	const std::string p = path;
	auto &shared = p == "spent" ? shared_spent : p == "no_limit" ? shared_no_limit : shared_passing;
	auto &guarded = p == "spent" ? mutex_spent : p == "no_limit" ? mutex_no_limit : mutex_passing;
	auto &bucket = p == "spent" ? bucket_spent : bucket_passing;
	switch (how) {
	case 0: run(state, with_work, [&] { return shared.allow(); }); break;
	case 1: run(state, with_work, [&] { return guarded.allow(); }); break;
	case 2: run(state, with_work, [&] { return bucket.allow(); }); break;
	default:
		if (p == "spent")
			run(state, with_work, [] { return own_spent.allow(); });
		else
			run(state, with_work, [] { return own_passing.allow(); });
		break;
	}
}

void threads(benchmark::internal::Benchmark *b)
{
	b->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
}

[[maybe_unused]] const bool registered = [] {
	using benchmark::RegisterBenchmark;
	RegisterBenchmark("threads/clock", BM_Clock)->Apply(threads);
	RegisterBenchmark("threads/work", BM_Work)->Apply(threads);
	const char *const kinds[] = {"shared", "mutex", "bucket", "own"};
	RegisterBenchmark("threads/interval_hold/shared", BM_IntervalHold, 0)->Apply(threads);
	RegisterBenchmark("threads/interval_hold/mutex", BM_IntervalHold, 1)->Apply(threads);
	RegisterBenchmark("threads/interval_hold/own", BM_IntervalHold, 2)->Threads(1);
	for (const char *path : {"spent", "no_limit", "passing"})
		for (int how = 0; how < 4; ++how) {
			if ((how == 2 && std::string(path) == "no_limit") ||
			    (how == 3 && std::string(path) == "no_limit"))
				continue;
			for (const bool with_work : {false, true}) {
				const std::string name = std::string("threads/per_second_") + path + "/" +
				                         kinds[how] + (with_work ? "/work" : "");
				auto *b = RegisterBenchmark(name.c_str(), BM_PerSecond, path, how, with_work);
				if (how == 3)
					b->Threads(1);
				else
					b->Apply(threads);
			}
		}
	return true;
}();

}  // namespace
