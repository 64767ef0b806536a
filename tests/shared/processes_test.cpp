// SPDX-License-Identifier: MIT
// The shared limits placed in memory that processes share: eight forked
// processes, four threads each, on one limit of each kind, through the
// hosted clock.  A day's interval passes once over all of them; a limit of
// five passes five a window; a limit of none counts every call, exactly
// when the calls all fell in one second.
#include <kern_rate/kern_rate.h>
#include <kern_rate/shared_limit.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr int kProcesses = 8, kThreads = 4, kCalls = 1000;

struct Shared {
	kern_rate::shared_per_second_limit none{0};
	kern_rate::shared_per_second_limit five{5};
	kern_rate::shared_interval_limit daily{std::chrono::hours(24)};
	std::atomic<int> five_passed{0};
	std::atomic<int> daily_passed{0};
	std::atomic<int64_t> first_reading{INT64_MAX};
	std::atomic<int64_t> last_reading{0};
};

int64_t now_micros()
{
	oxelns_timeval tv;
	oxelns_getmicrouptime(&tv);
	return tv.tv_sec * 1000000 + tv.tv_usec;
}

void calls(Shared *shared)
{
	const int64_t first = now_micros();
	int64_t seen = shared->first_reading.load();
	while (first < seen && !shared->first_reading.compare_exchange_weak(seen, first)) {
	}
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([shared] {
			for (int i = 0; i < kCalls; ++i) {
				static_cast<void>(shared->none.allow());
				shared->five_passed += shared->five.allow();
				shared->daily_passed += shared->daily.allow();
			}
		});
	for (std::thread &thread : threads)
		thread.join();
	const int64_t last = now_micros();
	seen = shared->last_reading.load();
	while (last > seen && !shared->last_reading.compare_exchange_weak(seen, last)) {
	}
}

TEST(SharedLimitsAcrossProcesses, DecideAsOneLimit)
{
	void *memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
	                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(memory, MAP_FAILED);
	Shared *shared = new (memory) Shared;
	std::vector<pid_t> children;
	for (int p = 0; p < kProcesses; ++p) {
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			calls(shared);
			_exit(0);
		}
		children.push_back(pid);
	}
	for (const pid_t pid : children) {
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	EXPECT_EQ(shared->daily_passed.load(), 1);
	const int64_t span = shared->last_reading.load() - shared->first_reading.load();
	const int64_t windows = span / 1000000 + 2;  // the most the calls can have met
	EXPECT_GE(shared->five_passed.load(), 5);
	EXPECT_LE(shared->five_passed.load(), 5 * windows);
	if (span < 1000000) {
		// One window, opened by the first call: every call of it counted.
		EXPECT_EQ(shared->five.calls_in_window(), kProcesses * kThreads * kCalls);
		EXPECT_EQ(shared->none.calls_in_window(), kProcesses * kThreads * kCalls);
		EXPECT_EQ(shared->five_passed.load(), 5);
	}
	shared->~Shared();
	munmap(memory, sizeof(Shared));
}

// fork() while other threads commit leaves the child nothing half taken:
// each child's copy of a limit the parent's threads were committing to is
// decided at once.  A child that hangs on a mark no thread of its would
// take away fails the test, boundedly.
TEST(SharedLimitsAcrossProcesses, AForkDuringCommitsLeavesNothingHalfTaken)
{
	// Every call passes and commits: the allowance is never spent.
	kern_rate::shared_per_second_limit busy(INT_MAX);
	std::atomic<bool> done{false};
	std::vector<std::thread> threads;
	for (int t = 0; t < 6; ++t)
		threads.emplace_back([&] {
			while (!done.load(std::memory_order_relaxed))
				static_cast<void>(busy.allow());
		});
	int hung = 0;
	for (int child = 0; child < 200; ++child) {
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			static_cast<void>(busy.allow());
			static_cast<void>(busy.calls_in_window());
			_exit(0);
		}
		int status = 0;
		pid_t ended = 0;
		for (int tries = 0; tries < 20000 && ended == 0; ++tries) {
			ended = waitpid(pid, &status, WNOHANG);
			if (ended == 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		if (ended == 0) {
			++hung;
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
		} else {
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		}
	}
	done = true;
	for (std::thread &thread : threads)
		thread.join();
	EXPECT_EQ(hung, 0);
}

// A process killed while it commits to a limit in shared memory, as any
// may be, wedges it for no one: the survivors' calls restore the record its
// mark names, and are decided.  Each child commits without end until it is
// killed; after each kill, a call of the parent's must return, boundedly.
TEST(SharedLimitsAcrossProcesses, AProcessKilledMidCommitWedgesNoOne)
{
	struct Arena {
		kern_rate::shared_per_second_limit busy{INT_MAX};
		std::atomic<int> calls{0};
	};
	void *memory =
	    mmap(nullptr, sizeof(Arena), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(memory, MAP_FAILED);
	Arena *arena = new (memory) Arena;
	for (int round = 0; round < 50; ++round) {
		const int before = arena->calls.load();
		const pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			for (;;) {
				static_cast<void>(arena->busy.allow());
				arena->calls.fetch_add(1, std::memory_order_relaxed);
			}
		}
		// Killed once it has committed a few hundred times, at any point.
		while (arena->calls.load() < before + 200 + round * 7)
			std::this_thread::yield();
		kill(pid, SIGKILL);
		ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
		auto decided =
		    std::async(std::launch::async, [arena] { return arena->busy.allow(); });
		if (decided.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
			ADD_FAILURE() << "round " << round << ": a call waits for a killed writer";
			std::_Exit(1);
		}
		static_cast<void>(decided.get());
	}
	arena->~Arena();
	munmap(memory, sizeof(Arena));
}

}  // namespace
