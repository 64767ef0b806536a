// SPDX-License-Identifier: MIT
// The shared limits under threads that race on one limit.  Every reading
// takes a tick of one global count, so the last reading of each call puts
// the calls in one order; replayed in that order through the module on
// plain records, every result must come out the same, and so must the
// count of the last window.
#include "record_pair.h"
#include "tick_clock.h"

#include <kern_rate/shared_limit.h>
#include <kern_rate/shared_limit.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#ifdef __has_feature
#define KERN_RATE_HAS_FEATURE(x) __has_feature(x)
#else
#define KERN_RATE_HAS_FEATURE(x) 0
#endif

namespace {

using kern_rate::shared_interval_limit;
using kern_rate::shared_per_second_limit;
using kern_rate::shared_window_limit;

static_assert(!std::is_copy_constructible_v<shared_interval_limit> &&
                  !std::is_move_constructible_v<shared_interval_limit>,
              "an interval limit is shared by reference");
static_assert(!std::is_copy_constructible_v<shared_per_second_limit> &&
                  !std::is_move_constructible_v<shared_per_second_limit>,
              "a per-second limit is shared by reference");

// Both may be globals, set up before any code runs: their constructors are
// constant expressions.
shared_per_second_limit global_per_second(2);
shared_interval_limit global_interval(std::chrono::hours(1));
[[maybe_unused]] constexpr shared_per_second_limit kConstantPerSecond(2);
[[maybe_unused]] constexpr shared_interval_limit kConstantInterval(std::chrono::hours(1));

constexpr size_t kCalls = 80000;

struct Call {
	std::uint64_t tick;  // of the call's last reading: the one it decided on
	bool passed;
};

// kCalls calls in all, spread over the threads.
template <class Limit>
std::vector<Call> race(Limit &limit, size_t thread_count)
{
	const size_t calls_per_thread = kCalls / thread_count;
	std::vector<std::vector<Call>> logs(thread_count);
	std::atomic<size_t> waiting{thread_count};
	std::vector<std::thread> threads;
	for (size_t t = 0; t < thread_count; ++t)
		threads.emplace_back([&, t] {
			logs[t].reserve(calls_per_thread);
			waiting.fetch_sub(1);
			while (waiting.load() > 0)
				std::this_thread::yield();
			for (size_t i = 0; i < calls_per_thread; ++i) {
				const bool passed = limit.allow();
				logs[t].push_back({tick_clock::last_tick(), passed});
			}
		});
	for (std::thread &thread : threads)
		thread.join();
	std::vector<Call> calls;
	for (const auto &log : logs)
		calls.insert(calls.end(), log.begin(), log.end());
	std::sort(calls.begin(), calls.end(),
	          [](const Call &a, const Call &b) { return a.tick < b.tick; });
	return calls;
}

struct Case {
	const char *name;
	int allowance;               // per-second cases
	std::int64_t interval_usec;  // interval cases
	tick_clock::config clock;
	size_t threads = 4;
	int rounds = 1;                    // of new threads, one after another, on the same limit
	std::int64_t span_usec = 1000000;  // per-second cases: the window's span
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// Readings: from start, a step of usec every ticks_per_step readings.
constexpr tick_clock::config clock(std::int64_t start, std::int64_t usec, std::uint64_t ticks)
{
	return {start, usec, ticks, 64};
}

std::string case_name(const testing::TestParamInfo<Case> &param) { return param.param.name; }

class SharedPerSecondLimit : public testing::TestWithParam<Case> {};
class SharedIntervalLimit : public testing::TestWithParam<Case> {};

// Windows of one second replay through the module on plain records; other
// spans through the plain window limit, which decides as the module on the
// checks' clock.
TEST_P(SharedPerSecondLimit, DecidesAsTheModuleInTickOrder)
{
	const Case &c = GetParam();
	tick_clock::reset(c.clock);
	const std::chrono::microseconds span(c.span_usec);
	shared_window_limit limit(c.allowance, span);
	std::vector<Call> calls;
	for (int round = 0; round < c.rounds; ++round) {
		const std::vector<Call> more = race(limit, c.threads);
		calls.insert(calls.end(), more.begin(), more.end());
	}
	ASSERT_EQ(calls.size(), kCalls * static_cast<size_t>(c.rounds));

	oxelns_timeval stamp = {0, 0};
	int count = 0;
	kern_rate::window_limit replay(c.allowance, span);
	int passed_in_window = 0;
	int windows = 0;
	for (size_t i = 0; i < calls.size(); ++i) {
		tick_clock::freeze_at(calls[i].tick);
		bool expected = false;
		if (c.span_usec == 1000000) {
			expected = oxelns_ppsratecheck(&stamp, &count, c.allowance) != 0;
		} else {
			expected = replay.allow();
			count = replay.calls_in_window();
		}
		if (count == 1) {  // a window opened
			passed_in_window = 0;
			++windows;
		}
		ASSERT_EQ(calls[i].passed, expected)
		    << "call " << i << " of " << calls.size() << ", tick " << calls[i].tick
		    << ", window from " << stamp.tv_sec << "." << stamp.tv_usec << ", count "
		    << count;
		passed_in_window += calls[i].passed;
		if (c.allowance >= 0) {
			ASSERT_LE(passed_in_window, c.allowance) << "call " << i;
		}
	}
	EXPECT_EQ(limit.calls_in_window(), count);
	EXPECT_GT(windows, 1);
}

TEST_P(SharedIntervalLimit, DecidesAsTheModuleInTickOrder)
{
	const Case &c = GetParam();
	tick_clock::reset(c.clock);
	const std::chrono::microseconds interval(c.interval_usec);
	shared_interval_limit limit(interval);
	const std::vector<Call> calls = race(limit, c.threads);
	ASSERT_EQ(calls.size(), kCalls);

	oxelns_timeval stamp = {0, 0};
	const oxelns_timeval every = kern_rate::to_timeval(interval);
	for (size_t i = 0; i < calls.size(); ++i) {
		tick_clock::freeze_at(calls[i].tick);
		const bool expected = oxelns_ratecheck(&stamp, &every) != 0;
		ASSERT_EQ(calls[i].passed, expected)
		    << "call " << i << " of " << calls.size() << ", tick " << calls[i].tick
		    << ", stamp " << stamp.tv_sec << "." << stamp.tv_usec;
	}
}

// A window of a second holds 500 readings in most cases; "fast windows"
// opens one every 20, so that a stamp and a count are often replaced while
// another thread reads them: a decision taken on a torn pair shows.
INSTANTIATE_TEST_SUITE_P(
    Allowances, SharedPerSecondLimit,
    testing::Values(Case{"allowance_100", 100, 0, clock(5000000, 2000, 1)},
                    Case{"coarse_readings", 100, 0, clock(5000000, 4000, 2)},
                    Case{"no_limit", -1, 0, clock(5000000, 2000, 1)},
                    Case{"none", 0, 0, clock(5000000, 2000, 1)},
                    Case{"fast_windows", 3, 0, clock(5000000, 50000, 1)},
                    // More threads than processors and than stripes: threads
                    // take turns on a processor's stripe, or meet there.
                    Case{"many_threads", 100, 0, clock(5000000, 2000, 1), 64},
                    // Threads that end, and new ones on the same stripes.
                    Case{"threads_come_and_go", 100, 0, clock(5000000, 2000, 1), 20, 3},
                    Case{"one_window_from_zero", 1000, 0, clock(0, 0, 1)},
                    // At a reading of zero each call opens a window.
                    Case{"none_from_zero", 0, 0, clock(0, 0, 1)},
                    // Windows of other spans, on the checks' clock.
                    Case{"window_of_10ms", 3, 0, clock(5000000, 1000, 1), 4, 1, 10000},
                    Case{"window_of_2500ms", 100, 0, clock(5000000, 2000, 1), 4, 1, 2500000}),
    case_name);

INSTANTIATE_TEST_SUITE_P(Intervals, SharedIntervalLimit,
                         testing::Values(Case{"ten_ms", 0, 10000, clock(5000000, 1000, 1)},
                                         Case{"coarse_ten_ms", 0, 10000, clock(5000000, 4000, 3)},
                                         Case{"zero", 0, 0, clock(5000000, 1, 3)},
                                         Case{"one_hour", 0, 3600000000, clock(5000000, 1000, 1)},
                                         Case{"negative", 0, -1000000, clock(5000000, 7, 2)},
                                         Case{"from_reading_zero", 0, 10000, clock(0, 1000, 4)}),
                         case_name);

TEST(SharedLimits, WorkAsGlobals)
{
	tick_clock::reset(clock(7000000, 0, 1));
	EXPECT_TRUE(global_per_second.allow());
	EXPECT_TRUE(global_per_second.allow());
	EXPECT_FALSE(global_per_second.allow());
	EXPECT_EQ(global_per_second.calls_in_window(), 3);
	EXPECT_TRUE(global_interval.allow());
	EXPECT_FALSE(global_interval.allow());
}

// Each target gets what its header promises.
// All threads wait at it, then go on together; each passage is one phase.
class SpinBarrier {
public:
	explicit SpinBarrier(unsigned parties) : parties_(parties) {}
	void arrive_and_wait()
	{
		const unsigned phase = phase_.load(std::memory_order_acquire);
		if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
			arrived_.store(0, std::memory_order_relaxed);
			phase_.store(phase + 1, std::memory_order_release);
			return;
		}
		while (phase_.load(std::memory_order_acquire) == phase)
			std::this_thread::yield();
	}

private:
	const unsigned parties_;
	std::atomic<unsigned> arrived_{0};
	std::atomic<unsigned> phase_{0};
};

// A count read while a window opens is one the limit really had: the whole
// of the window before (every call of it returned), or the few of the new
// one.  Read stripe by stripe on the old window's record, a stripe already
// moved to the new window was skipped, and its calls of the old one lost:
// 8 threads of 100 calls gave 700.
TEST(SharedLimits, ACountReadAsAWindowOpensIsOneItHad)
{
	constexpr unsigned kThreads = 8, kCallsEach = 100, kRounds = 2000;
	tick_clock::reset(clock(1000000, 1000000, 1));  // tick n reads n + 1 seconds
	shared_per_second_limit limit(0);               // every call held: counted on the stripes
	SpinBarrier barrier(kThreads + 2);
	std::atomic<unsigned> bad{0}, reads{0};
	std::atomic<int> worst{-1};
	std::vector<std::thread> threads;
	for (unsigned t = 0; t < kThreads; ++t)
		threads.emplace_back([&] {
			for (unsigned round = 0; round < kRounds; ++round) {
				barrier.arrive_and_wait();  // a window of its own
				for (unsigned i = 0; i < kCallsEach; ++i)
					static_cast<void>(limit.allow());
				barrier.arrive_and_wait();  // the next window
				barrier.arrive_and_wait();
				static_cast<void>(limit.allow());
				barrier.arrive_and_wait();
			}
		});
	threads.emplace_back([&] {
		for (unsigned round = 0; round < kRounds; ++round) {
			barrier.arrive_and_wait();
			barrier.arrive_and_wait();
			barrier.arrive_and_wait();
			for (int i = 0; i < 200; ++i) {
				const int calls = limit.calls_in_window();
				reads.fetch_add(1, std::memory_order_relaxed);
				if (calls != kThreads * kCallsEach &&
				    (calls < 1 || calls > int{kThreads})) {
					bad.fetch_add(1, std::memory_order_relaxed);
					worst.store(calls, std::memory_order_relaxed);
				}
			}
			barrier.arrive_and_wait();
		}
	});
	for (unsigned round = 0; round < kRounds; ++round) {
		// Readings two seconds apart, each round a window of its own.
		tick_clock::freeze_at(2 * round);
		barrier.arrive_and_wait();
		barrier.arrive_and_wait();
		tick_clock::freeze_at(2 * round + 1);
		barrier.arrive_and_wait();
		barrier.arrive_and_wait();
	}
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_EQ(bad.load(), 0u) << "of " << reads.load() << " reads, one of " << worst.load();
}

// allow() from a signal handler that interrupts allow() on the same thread,
// many times over: no count lost, no hang, where the record's commit is
// lock-free.  (Where a commit marks the record busy, a handler that finds
// its own thread's commit half done would wait for ever: the manual says
// the limits are not signal-safe there.)
shared_per_second_limit *interrupted_limit;
volatile sig_atomic_t handler_calls;

extern "C" void call_from_handler(int)
{
	static_cast<void>(interrupted_limit->allow());
	handler_calls = handler_calls + 1;
}

TEST(SharedLimits, CallsFromASignalHandlerAreAllCounted)
{
	if (!shared_per_second_limit::is_lock_free())
		GTEST_SKIP() << "a busy-mark target: the limits are not signal-safe here";
#if defined(__SANITIZE_THREAD__) || KERN_RATE_HAS_FEATURE(thread_sanitizer)
	GTEST_SKIP() << "ThreadSanitizer holds a signal back to a point of its own choosing, so no "
	                "handler interrupts a call";
#endif
	tick_clock::reset(clock(9000000, 0, 1));
	tick_clock::freeze_at(0);          // one window throughout
	shared_per_second_limit limit(0);  // every call counted on the processor's stripe
	interrupted_limit = &limit;
	handler_calls = 0;
	struct sigaction action = {};
	action.sa_handler = call_from_handler;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	struct sigaction previous;
	ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
	const itimerval often = {{0, 20}, {0, 20}}, off = {{0, 0}, {0, 0}};
	ASSERT_EQ(setitimer(ITIMER_REAL, &often, nullptr), 0);
	int calls = 0;
	while (handler_calls < 2000 && calls < 200000000) {
		static_cast<void>(limit.allow());
		++calls;
	}
	setitimer(ITIMER_REAL, &off, nullptr);
	sigaction(SIGALRM, &previous, nullptr);
	EXPECT_GE(handler_calls, 2000);
	EXPECT_EQ(limit.calls_in_window(), calls + handler_calls);
}

// reset() with no call in flight: the next call passes and opens a window
// of its own, counted from nothing.
TEST(SharedLimits, ResetForgetsThePassesAndTheWindow)
{
	// Also on a clock that reads below one second, where a reset's zero
	// stamp and the window's opening stamp are near.
	for (const std::int64_t start : {std::int64_t{9000000}, std::int64_t{500000}}) {
		SCOPED_TRACE(start);
		tick_clock::reset(clock(start, 0, 1));
		tick_clock::freeze_at(0);
		shared_per_second_limit per_second(1);
		EXPECT_TRUE(per_second.allow());
		EXPECT_FALSE(per_second.allow());
		EXPECT_EQ(per_second.calls_in_window(), 2);
		per_second.reset();
		EXPECT_EQ(per_second.calls_in_window(), 0);
		EXPECT_TRUE(per_second.allow());
		EXPECT_EQ(per_second.calls_in_window(), 1);
		EXPECT_FALSE(per_second.allow());
	}

	shared_interval_limit interval(std::chrono::hours(1));
	EXPECT_TRUE(interval.allow());
	EXPECT_FALSE(interval.allow());
	interval.reset();
	EXPECT_TRUE(interval.allow());
	EXPECT_FALSE(interval.allow());
}

// The C entry points decide as the C++ limits: a window of any span, its
// span clamped to 1 ms .. 100 days, the count, the reset, and the interval.
TEST(SharedLimits, TheCInterfaceDecidesAsTheCxxOne)
{
	tick_clock::reset(clock(9000000, 0, 1));
	tick_clock::freeze_at(0);
	oxelns_shared_per_second per_second;
	oxelns_shared_per_second_init(&per_second, 2);
	EXPECT_EQ(oxelns_shared_per_second_calls(&per_second), 0);
	EXPECT_EQ(oxelns_shared_per_second_allow(&per_second), 1);
	EXPECT_EQ(oxelns_shared_per_second_allow(&per_second), 1);
	EXPECT_EQ(oxelns_shared_per_second_allow(&per_second), 0);
	EXPECT_EQ(oxelns_shared_per_second_calls(&per_second), 3);
	oxelns_shared_per_second_reset(&per_second);
	EXPECT_EQ(oxelns_shared_per_second_calls(&per_second), 0);
	EXPECT_EQ(oxelns_shared_per_second_allow(&per_second), 1);

	const struct {
		std::int64_t asked, span;
	} spans[] = {{0, 1000},
	             {-5, 1000},
	             {999, 1000},
	             {250000, 250000},
	             {8640000000000, 8640000000000},
	             {8640000000001, 8640000000000},
	             {INT64_MAX, 8640000000000}};
	for (const auto &s : spans) {
		oxelns_shared_per_second window;
		oxelns_shared_window_init(&window, 1, s.asked);
		EXPECT_EQ(reinterpret_cast<kern_rate::shared_window_limit *>(window.opaque)
		              ->span_micros(),
		          s.span)
		    << s.asked;
		EXPECT_EQ(oxelns_shared_per_second_allow(&window), 1);
		EXPECT_EQ(oxelns_shared_per_second_allow(&window), 0);
	}

	oxelns_shared_interval interval;
	const oxelns_timeval hour = {3600, 0};
	oxelns_shared_interval_init(&interval, &hour);
	EXPECT_EQ(oxelns_shared_interval_allow(&interval), 1);
	EXPECT_EQ(oxelns_shared_interval_allow(&interval), 0);
	oxelns_shared_interval_reset(&interval);
	EXPECT_EQ(oxelns_shared_interval_allow(&interval), 1);
}

// A commit's mark names its writer's process: a writer that died between
// its mark and its last store, reaped or a zombie, leaves a record the next
// call restores, as a window spent to INT_MAX that holds until the module
// opens the next one.  Bounded: a call that waits for ever fails the test.
TEST(SharedLimits, AWriterThatDiedMidCommitIsTakenOver)
{
	for (const bool reaped : {true, false}) {
		SCOPED_TRACE(reaped ? "reaped" : "a zombie");
		tick_clock::reset(clock(9000000, 0, 1));
		tick_clock::freeze_at(0);
		shared_per_second_limit limit(5);
		ASSERT_TRUE(limit.allow());
		const pid_t dead = fork();
		ASSERT_GE(dead, 0);
		if (dead == 0)
			_exit(0);
		if (reaped) {
			ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
		} else {
			// Ended, not yet reaped: /proc says Z.
			siginfo_t info;
			ASSERT_EQ(waitid(P_PID, static_cast<id_t>(dead), &info, WEXITED | WNOWAIT),
			          0);
		}
		auto *words = reinterpret_cast<std::uint64_t *>(&limit);
		__atomic_store_n(
		    &words[1],
		    kern_rate::detail::record_pair_mark(words[1], static_cast<std::uint32_t>(dead)),
		    __ATOMIC_RELEASE);
		auto held = std::async(std::launch::async, [&] { return limit.allow(); });
		if (held.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
			ADD_FAILURE() << "a call waits for a writer that died";
			std::_Exit(1);
		}
		EXPECT_FALSE(held.get());
		EXPECT_EQ(limit.calls_in_window(), INT_MAX);
		// The next window is the module's as ever.
		tick_clock::reset(clock(11000000, 0, 1));
		EXPECT_TRUE(limit.allow());
		EXPECT_EQ(limit.calls_in_window(), 1);
		if (!reaped)
			waitpid(dead, nullptr, 0);
	}
}

// A stamp is one word, exact for every reading below 2^43 s, the largest
// second and microsecond among them.
TEST(SharedLimits, StampsAreExactBelowTheirBound)
{
	const std::int64_t largest = (std::int64_t{1} << 43) - 1;
	for (const std::int64_t sec : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1} << 20,
	                               std::int64_t{1} << 42, largest})
		for (const std::int32_t usec : {0, 1, 524288, 999999}) {
			const oxelns_timeval tv = {sec, usec};
			const oxelns_timeval back =
			    kern_rate::detail::unpack_stamp(kern_rate::detail::pack_stamp(tv));
			EXPECT_EQ(back.tv_sec, sec);
			EXPECT_EQ(back.tv_usec, usec);
		}
}

// A new limit has counted nothing; each call is counted, held or not.
TEST(SharedLimits, ANewLimitHasCountedNothing)
{
	tick_clock::reset(clock(9000000, 0, 1));
	shared_per_second_limit limit(1);
	EXPECT_EQ(limit.calls_in_window(), 0);
	EXPECT_TRUE(limit.allow());
	EXPECT_EQ(limit.calls_in_window(), 1);
	EXPECT_FALSE(limit.allow());
	EXPECT_EQ(limit.calls_in_window(), 2);
}

// Calls the records settle, held once the allowance is spent or passed
// with no limit, count on a stripe only: the record's line, which every
// call reads, is left as it is.
TEST(SharedLimits, SettledCallsLeaveTheRecordAsItIs)
{
	tick_clock::reset(clock(9000000, 0, 1));
	tick_clock::freeze_at(0);  // one window throughout
	for (const int allowance : {1, -1}) {
		SCOPED_TRACE(allowance);
		shared_per_second_limit limit(allowance);
		static_cast<void>(limit.allow());  // opens the window: a commit
		const auto *bytes = reinterpret_cast<const unsigned char *>(&limit);
		const std::vector<unsigned char> before(bytes,
		                                        bytes + kern_rate::detail::shared_line);
		for (int i = 0; i < 10; ++i)
			static_cast<void>(limit.allow());
		EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + kern_rate::detail::shared_line),
		          before);
		EXPECT_EQ(limit.calls_in_window(), 11);
	}
}

TEST(SharedLimits, SayWhetherTheyAreLockFree)
{
	EXPECT_TRUE(shared_interval_limit::is_lock_free());
#if defined(__x86_64__)
	// Only where the processor has cmpxchg16b: the first AMD64 ones lack it.
	unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
	const bool cx16 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_CMPXCHG16B) != 0;
	EXPECT_EQ(shared_per_second_limit::is_lock_free(), cx16);
#elif defined(__aarch64__)
	EXPECT_TRUE(shared_per_second_limit::is_lock_free());
#else
	EXPECT_FALSE(shared_per_second_limit::is_lock_free());
#endif
}

}  // namespace
