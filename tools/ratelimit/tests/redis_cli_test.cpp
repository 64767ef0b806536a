// SPDX-License-Identifier: MIT
// ratelimit --redis end to end, against a real redis-server on a Unix
// socket of the test's own.
#include "captured_fd.h"
#include "redis_server.h"
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kRatelimit = RATELIMIT_PATH;

std::map<std::string, int> lines_by_key(const std::string &out)
{
	std::map<std::string, int> count;
	for (size_t at = 0; at < out.size();) {
		const size_t newline = out.find('\n', at);
		const std::string line = out.substr(at, newline - at);
		++count[line.substr(0, line.find(' '))];
		at = newline == std::string::npos ? out.size() : newline + 1;
	}
	return count;
}

}  // namespace

// The timeout's bounds are taken, and below the least refused; with no
// input, no server is asked.
TEST(RatelimitRedis, TimeoutsAtTheirBounds)
{
	for (const char *timeout : {"1ms", "60s"}) {
		const Finished f =
		    run_program(kRatelimit, {"-n", "1", "--redis=unix:/nonexistent/redis.sock",
		                             std::string("--redis-timeout=") + timeout});
		EXPECT_EQ(f.exit_status, 0) << timeout << ": " << f.err;
	}
	const Finished f =
	    run_program(kRatelimit, {"-n", "1", "--redis=unix:/nonexistent/redis.sock",
	                             "--redis-timeout=999us"});
	EXPECT_EQ(f.exit_status, 2);
	EXPECT_NE(f.err.find("invalid --redis-timeout '999us'"), std::string::npos) << f.err;
}

// Three processes on one stream's keys share each key's limit: in a window
// of an hour, the three together pass exactly N lines of each key.
TEST(RatelimitRedis, ThreeProcessesShareEachKeysLimit)
{
	RedisServer server;
	NEED_SERVER(server);
	std::mt19937 rng(7);
	std::string text;
	for (int i = 0; i < 20000; ++i)
		text += "k" + std::to_string(rng() % 12) + " line " + std::to_string(i) + "\n";
	const std::vector<std::string> args = {
	    "-n", "50/1h", "-k", "1", "--redis=" + server.url(), "--redis-timeout=10s", "-s"};
	constexpr size_t kProcesses = 3;
	std::unique_ptr<Input> inputs[kProcesses];
	CapturedFd outs[kProcesses], errs[kProcesses];
	pid_t pids[kProcesses];
	for (size_t i = 0; i < kProcesses; ++i) {
		inputs[i] = std::make_unique<Input>(text);
		pids[i] =
		    start_program(kRatelimit, args, inputs[i]->fd(), outs[i].fd(), errs[i].fd());
	}
	std::map<std::string, int> passed;
	for (size_t i = 0; i < kProcesses; ++i) {
		EXPECT_EQ(wait_program(pids[i]).exit_status, 0);
		for (const auto &[key, count] : lines_by_key(outs[i].contents()))
			passed[key] += count;
		EXPECT_NE(errs[i].contents().find(", 0 of "), std::string::npos)
		    << errs[i].contents();
	}
	EXPECT_EQ(passed.size(), 12u);
	for (const auto &[key, count] : passed)
		EXPECT_EQ(count, 50) << key;
}

// With no server, or the wrong password, each block goes by the local
// limit: the lines are those of a run without --redis, and the messages say
// why, never with the password.
TEST(RatelimitRedis, NoServerOrAWrongPasswordFallsBackToTheLocalLimit)
{
	RedisServer server({"--requirepass", "right-one"});
	NEED_SERVER(server);
	std::string text;
	for (int i = 0; i < 300; ++i)
		text += "k" + std::to_string(i % 3) + " " + std::to_string(i) + "\n";
	Input local_input(text);
	const Finished local = run_program(kRatelimit, {"-n", "5/1h", "-k", "1"}, local_input.fd());

	Input no_server_input(text);
	const Finished no_server = run_program(
	    kRatelimit, {"-n", "5/1h", "-k", "1", "--redis=unix:/nonexistent/socket", "-s"},
	    no_server_input.fd());
	EXPECT_EQ(no_server.exit_status, 0);
	EXPECT_EQ(no_server.out, local.out);
	EXPECT_NE(
	    no_server.err.find("ratelimit: the shared limits cannot be reached (cannot "
	                       "connect: No such file or directory): limiting by the fallback\n"),
	    std::string::npos)
	    << no_server.err;
	EXPECT_NE(no_server.err.find(", 1 of 1 blocks fell back to the local limit\n"),
	          std::string::npos)
	    << no_server.err;

	setenv("RATELIMIT_REDIS_PASSWORD", "wrong-one", 1);
	Input wrong_input(text);
	const Finished wrong = run_program(
	    kRatelimit, {"-n", "5/1h", "-k", "1", "--redis=" + server.url()}, wrong_input.fd());
	EXPECT_EQ(wrong.out, local.out);
	EXPECT_NE(wrong.err.find("refused the password"), std::string::npos) << wrong.err;
	EXPECT_EQ(wrong.err.find("wrong-one"), std::string::npos);

	setenv("RATELIMIT_REDIS_PASSWORD", "right-one", 1);
	Input right_input(text);
	const Finished right = run_program(
	    kRatelimit,
	    {"-n", "5/1h", "-k", "1", "--redis=" + server.url(), "--redis-timeout=10s", "-s"},
	    right_input.fd());
	unsetenv("RATELIMIT_REDIS_PASSWORD");
	EXPECT_EQ(right.out, local.out);
	EXPECT_NE(right.err.find(", 0 of 1 blocks fell back"), std::string::npos) << right.err;
	EXPECT_EQ(server.command({"AUTH", "right-one"}), "OK");
}

// Past --max-keys, the server still decides each key on its own record:
// the cap shares only this process's reports, and the notice says so.
TEST(RatelimitRedis, KeysPastTheCapAreEachDecidedByTheServer)
{
	RedisServer server;
	NEED_SERVER(server);
	Input input("a 1\nb 1\nc 1\nd 1\nc 2\nd 2\nc 3\n");
	const Finished f = run_program(kRatelimit,
	                               {"-n", "2/1h", "-k", "1", "--max-keys=2",
	                                "--redis=" + server.url(), "--redis-timeout=10s"},
	                               input.fd());
	EXPECT_EQ(f.exit_status, 0) << f.err;
	EXPECT_EQ(f.out, "a 1\nb 1\nc 1\nd 1\nc 2\nd 2\n");
	EXPECT_NE(f.err.find("ratelimit: more than 2 keys at once; the rest are reported together, "
	                     "each still decided by the shared limits\n"),
	          std::string::npos)
	    << f.err;
	EXPECT_NE(f.err.find("ratelimit: 1 line suppressed beyond 2 keys\n"), std::string::npos)
	    << f.err;
	for (const char *key : {"a", "b", "c", "d"})
		EXPECT_EQ(server.command({"EXISTS", std::string("ratelimit:") + key}), "1") << key;
}

// The server killed in the middle of a stream and started again: no line
// is lost or written twice, the blocks between fall back, and the server
// decides again once it is back.
TEST(RatelimitRedis, AServerKilledAndRestartedMidStream)
{
	RedisServer server;
	NEED_SERVER(server);
	int input[2], output[2];
	ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
	CapturedFd err;
	const pid_t pid = start_program(
	    kRatelimit,
	    {"-n", "1000000/1h", "-k", "1", "--redis=" + server.url(), "--redis-timeout=10s", "-s"},
	    input[0], output[1], err.fd());
	close(input[0]);
	close(output[1]);
	// Each chunk is written, then read back whole from the tool's output,
	// so that the server's death falls between chunks.
	int lines = 0;
	std::string written;
	const auto send = [&](int count) {
		std::string chunk;
		for (int i = 0; i < count; ++i, ++lines)
			chunk +=
			    "k" + std::to_string(lines % 4) + " " + std::to_string(lines) + "\n";
		ASSERT_EQ(write(input[1], chunk.data(), chunk.size()),
		          static_cast<ssize_t>(chunk.size()));
		const std::string last = " " + std::to_string(lines - 1) + "\n";
		while (written.find(last) == std::string::npos) {
			pollfd ready = {output[0], POLLIN, 0};
			ASSERT_EQ(poll(&ready, 1, 10000), 1) << "no output";
			char bytes[4096];
			const ssize_t n = read(output[0], bytes, sizeof bytes);
			ASSERT_GT(n, 0);
			written.append(bytes, static_cast<size_t>(n));
		}
	};
	send(100);
	server.kill();
	send(100);
	send(100);
	ASSERT_TRUE(server.start());
	// The tool tries again at a block once its back-off is over.
	for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	     server.command({"EXISTS", "ratelimit:k0"}) != "1" &&
	     std::chrono::steady_clock::now() < give_up;)
		send(1);
	close(input[1]);
	EXPECT_EQ(wait_program(pid).exit_status, 0);
	close(output[0]);
	std::string expected;
	for (int i = 0; i < lines; ++i)
		expected += "k" + std::to_string(i % 4) + " " + std::to_string(i) + "\n";
	EXPECT_EQ(written, expected);
	EXPECT_EQ(server.command({"EXISTS", "ratelimit:k0"}), "1");
	const std::string e = err.contents();
	EXPECT_NE(e.find("the shared limits cannot be reached"), std::string::npos) << e;
	EXPECT_NE(e.find("ratelimit: the shared limits are reached again\n"), std::string::npos)
	    << e;
	EXPECT_EQ(e.find(" 0 of "), std::string::npos) << e;
}

// Keys spread over several servers, each key on one, chosen alike by
// every run; a server lost costs only its own keys their shared limit.
TEST(RatelimitRedis, KeysSpreadOverServers)
{
	RedisServer first, second;
	NEED_SERVER(first);
	NEED_SERVER(second);
	std::string text;
	for (int i = 0; i < 2400; ++i)
		text += "k" + std::to_string(i % 12) + " " + std::to_string(i) + "\n";
	const std::vector<std::string> args = {"-n",
	                                       "50/1h",
	                                       "-k",
	                                       "1",
	                                       "--redis=" + first.url(),
	                                       "--redis=" + second.url(),
	                                       "--redis-timeout=10s",
	                                       "-s"};
	Input input(text);
	const Finished run = run_program(kRatelimit, args, input.fd());
	EXPECT_EQ(run.exit_status, 0);
	std::vector<std::string> on_first, on_second;
	for (int k = 0; k < 12; ++k) {
		const std::string key = "ratelimit:k" + std::to_string(k);
		const bool a = first.command({"EXISTS", key}) == "1",
		           b = second.command({"EXISTS", key}) == "1";
		EXPECT_NE(a, b) << key;
		(a ? on_first : on_second).push_back("k" + std::to_string(k));
	}
	EXPECT_FALSE(on_first.empty());
	EXPECT_FALSE(on_second.empty());
	for (const auto &[key, count] : lines_by_key(run.out))
		EXPECT_EQ(count, 50) << key;

	// The second server gone: the first's keys are held as their shared
	// limit says (spent), the second's go by the local limit.
	second.kill();
	Input again(text);
	const Finished without_second = run_program(kRatelimit, args, again.fd());
	const std::map<std::string, int> passed = lines_by_key(without_second.out);
	for (const std::string &key : on_first)
		EXPECT_EQ(passed.count(key), 0u) << key;
	for (const std::string &key : on_second)
		EXPECT_EQ(passed.at(key), 50) << key;
	// The message names the server, and says why, whole.
	EXPECT_NE(without_second.err.find("cannot be reached (unix:" + second.socket() +
	                                  ": cannot connect: Connection refused): "
	                                  "limiting by the fallback\n"),
	          std::string::npos)
	    << without_second.err;
}

// A stop signal while the tool waits for a server that does not answer
// ends the wait at once, not at the end of --redis-timeout: the tool then
// ends as it does on a stop, with the summary.  The server is a socket that
// listens and never accepts: a connection is queued, and nothing answers.
TEST(RatelimitRedis, AStopEndsAWaitForTheServer)
{
	char dir[] = "/tmp/ratelimit-silent-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string path = std::string(dir) + "/silent.sock";
	const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
	ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
	ASSERT_EQ(listen(silent, 4), 0);

	Input input("a\n");
	CapturedFd out, err;
	const pid_t pid = start_program(
	    kRatelimit, {"-n", "5", "--redis=unix:" + path, "--redis-timeout=60s", "-s"},
	    input.fd(), out.fd(), err.fd());
	// Once the tool has connected, it waits for an answer.
	pollfd connected = {silent, POLLIN, 0};
	ASSERT_EQ(poll(&connected, 1, 20000), 1);
	const auto before = std::chrono::steady_clock::now();
	kill(pid, SIGTERM);
	const Finished f = wait_program(pid);
	// A generous bound, far below the timeout: the stop ended the wait.
	EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
	EXPECT_EQ(f.signal, SIGTERM);
	EXPECT_NE(err.contents().find("1 line read"), std::string::npos) << err.contents();
	close(silent);
	std::remove(path.c_str());
	rmdir(dir);
}

// A URL that is not one is a usage error, its password never shown.
TEST(RatelimitRedis, URLsThatAreNotOneAreUsageErrors)
{
	for (const char *url : {"http://h", "redis://h:99999", "unix:"}) {
		const Finished f =
		    run_program(kRatelimit, {"-n", "5", std::string("--redis=") + url});
		EXPECT_EQ(f.exit_status, 2) << url;
		EXPECT_EQ(f.err.rfind(std::string("ratelimit: invalid --redis '") + url + "'", 0),
		          0u)
		    << f.err;
	}
}
