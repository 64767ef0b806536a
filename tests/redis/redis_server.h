// SPDX-License-Identifier: MIT
// A real redis-server for a test, on a Unix socket in a directory of its
// own, without persistence; stopped, killed and started again at will.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts server, or skips the test where redis-server is not installed.
#define NEED_SERVER(server)                                                                        \
	do {                                                                                       \
		if (!RedisServer::available())                                                     \
			GTEST_SKIP()                                                               \
			    << "redis-server is not installed (scripts/install-deps test)";        \
		ASSERT_TRUE((server).start()) << "redis-server did not start";                     \
	} while (0)

class RedisServer {
public:
	// Extra arguments go to redis-server (--requirepass X, say).
	explicit RedisServer(std::vector<std::string> extra = {});
	~RedisServer();
	RedisServer(const RedisServer &) = delete;
	RedisServer &operator=(const RedisServer &) = delete;

	// Whether redis-server could be found; tests skip when it cannot.
	static bool available();

	// Starts it and waits until it answers; false when it does not.
	bool start();
	// Kills it at once, as a crash would.
	void kill();

	const std::string &socket() const { return socket_; }
	std::string url() const { return "unix:" + socket_; }
	// One command on a connection of its own, its reply as text ("" for
	// none); for set-up and inspection.
	std::string command(const std::vector<std::string> &words) const;

private:
	std::vector<std::string> extra_;
	std::string dir_, socket_;
	pid_t pid_ = -1;
};
