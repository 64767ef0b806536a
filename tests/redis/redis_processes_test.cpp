// SPDX-License-Identifier: MIT
// Eight processes on one limit at once, on the server's clock.
#include "redis_server.h"

#include <kern_rate/redis_limit.hpp>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

using namespace std::chrono_literals;
namespace redis = kern_rate::redis;

namespace {

constexpr int kProcesses = 8;
constexpr long kCallsEach = 2000;

struct tally {
	std::atomic<long> passed, decided, fell_back;
};

// Each process makes its own connection and calls the limit kCallsEach
// times, in batches of 1 to 4, and adds what it saw to the tally.
void flood(const std::string &url, tally *t, int allowance, std::chrono::milliseconds span)
{
	redis::settings s;
	s.url = url;
	s.timeout = 10000ms;  // never reached, even on a loaded machine
	s.fallback = redis::fallback::hold_all;
	redis::server shared(s);
	redis::window_limit limit(shared, "shared", allowance, span);
	long passed = 0;
	for (long calls = 0, batch = 1; calls < kCallsEach; calls += batch, batch = batch % 4 + 1)
		passed += limit.allow(std::min(batch, kCallsEach - calls));
	t->passed += passed;
	t->decided += static_cast<long>(shared.counts().decided);
	t->fell_back += static_cast<long>(shared.counts().fell_back);
}

}  // namespace

// In one window of an hour, the processes together pass exactly the
// allowance, and the record counts every call of every process.
TEST(RedisLimitProcesses, EightShareOneWindow)
{
	if (!RedisServer::available())
		GTEST_SKIP() << "redis-server is not installed (scripts/install-deps test)";
	RedisServer server;
	ASSERT_TRUE(server.start());
	auto *t = static_cast<tally *>(mmap(nullptr, sizeof(tally), PROT_READ | PROT_WRITE,
	                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(t, MAP_FAILED);
	new (t) tally{};
	const int allowance = 5000;
	pid_t children[kProcesses];
	for (pid_t &child : children) {
		child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			flood(server.url(), t, allowance, 1h);
			_exit(0);
		}
	}
	for (const pid_t child : children) {
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	EXPECT_EQ(t->fell_back.load(), 0);
	EXPECT_EQ(t->decided.load(), kProcesses * kCallsEach);
	EXPECT_EQ(t->passed.load(), allowance);
	const std::string record = server.command({"GET", "kern_rate:shared"});
	EXPECT_EQ(record.substr(record.find(' ') + 1), std::to_string(kProcesses * kCallsEach));
	munmap(t, sizeof(tally));
}
