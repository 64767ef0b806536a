// SPDX-License-Identifier: MIT
// Calls per second of the Redis limits, on a redis-server the benchmark
// starts on a Unix socket of its own: one call a round trip, a batch of
// calls a round trip, and many keys' batches in one pipelined round trip.
#include "redis_server.h"

#include <kern_rate/redis_limit.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace redis = kern_rate::redis;

RedisServer &server()
{
	static RedisServer running;
	static const bool started = running.start();
	if (!started)
		std::abort();
	return running;
}

std::unique_ptr<redis::server> connect()
{
	redis::settings s;
	s.url = server().url();
	s.timeout = std::chrono::milliseconds(1000);
	return std::make_unique<redis::server>(s);
}

void BM_RedisAllow(benchmark::State &state)
{
	auto fleet = connect();
	redis::window_limit limit(*fleet, "bench", 1000000, std::chrono::hours(1));
	for (auto _ : state)
		benchmark::DoNotOptimize(limit.allow());
	state.SetItemsProcessed(state.iterations());
	state.counters["fell_back"] = static_cast<double>(fleet->counts().fell_back);
}
BENCHMARK(BM_RedisAllow)->UseRealTime();

// count calls of one key at one reading, as one block's lines of a key.
void BM_RedisAllowBatch(benchmark::State &state)
{
	auto fleet = connect();
	redis::window_limit limit(*fleet, "batch", 1000000, std::chrono::hours(1));
	const long count = state.range(0);
	for (auto _ : state)
		benchmark::DoNotOptimize(limit.allow(count));
	state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RedisAllowBatch)->Arg(10)->Arg(1000)->UseRealTime();

// One request for each of n keys in one pipelined round trip: one block of
// ratelimit --redis with n distinct keys.  Items are requests.
void BM_RedisDecideKeys(benchmark::State &state)
{
	auto fleet = connect();
	const size_t n = static_cast<size_t>(state.range(0));
	std::vector<redis::request> requests(n);
	for (size_t i = 0; i < n; ++i)
		requests[i] = {"key" + std::to_string(i), false, 100, 1000000, 3};
	std::vector<long> passed(n);
	for (auto _ : state)
		benchmark::DoNotOptimize(fleet->decide(requests.data(), n, passed.data()));
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_RedisDecideKeys)->Arg(10)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
