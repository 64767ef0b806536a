// SPDX-License-Identifier: MIT
#include "redis_server.h"

#include <hiredis.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Runs redis-server as a child process that listens only on a Unix socket in a temporary
// directory, and talks to it through hiredis. The constructor makes just the directory and the
// paths, so a URL exists even if start() is never called. start() and kill() can alternate on one
// object: pid_ holds the child started last, or -1 once it has been reaped. command() connects
// afresh on each call.
extern char **environ;

namespace {

constexpr const char *kServer = "/usr/bin/redis-server";

}  // namespace

RedisServer::RedisServer(std::vector<std::string> extra) : extra_(std::move(extra))
{
	char dir[] = "/tmp/kern-rate-redis-XXXXXX";
	if (mkdtemp(dir) != nullptr)
		dir_ = dir;
	socket_ = dir_ + "/redis.sock";
}

RedisServer::~RedisServer()
{
	kill();
	std::remove(socket_.c_str());
	rmdir(dir_.c_str());
}

bool RedisServer::available() { return access(kServer, X_OK) == 0; }

bool RedisServer::start()
{
	std::vector<std::string> args = {
	    kServer, "--port",     "0",       "--unixsocket", socket_,      "--dir",
	    dir_,    "--save",     "",        "--appendonly", "no",         "--daemonize",
	    "no",    "--loglevel", "warning", "--logfile",    dir_ + "/log"};
	args.insert(args.end(), extra_.begin(), extra_.end());
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	// SIGKILL leaves the old socket file behind; with it gone, the file's appearance announces the
	// new server.
	std::remove(socket_.c_str());
	// Ready once it answers on its socket, which it makes when it listens:
	// each try waits for the directory to change.
	const int changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
	// Watching begins before the spawn, so the socket's creation cannot slip by unseen.
	inotify_add_watch(changes, dir_.c_str(), IN_CREATE | IN_MOVED_TO);
	if (posix_spawn(&pid_, kServer, nullptr, nullptr, argv.data(), environ) != 0) {
		close(changes);
		return false;
	}
	bool up = false;
	for (int tries = 0; tries < 200 && !up; ++tries) {
		redisContext *c = redisConnectUnix(socket_.c_str());
		up = c != nullptr && c->err == 0;
		redisFree(c);
		if (!up && waitpid(pid_, nullptr, WNOHANG) == pid_)
			pid_ = -1;  // it could not start
		if (up || pid_ < 0)
			break;
		// The socket file can appear before the server listens, so a refused try is repeated after
		// at most 100 ms.
		pollfd fd = {changes, POLLIN, 0};
		if (poll(&fd, 1, 100) > 0) {
			char events[4096];
			// Drained until the non-blocking read fails, or the next poll would return at once on
			// old events.
			while (read(changes, events, sizeof events) > 0) {
			}
		}
	}
	close(changes);
	if (!up)
		kill();
	return up;
}

void RedisServer::kill()
{
	// Signalling pid -1 would reach every process this user may signal.
	if (pid_ <= 0)
		return;
	::kill(pid_, SIGKILL);
	waitpid(pid_, nullptr, 0);
	pid_ = -1;
}

std::string RedisServer::command(const std::vector<std::string> &words) const
{
	redisContext *c = redisConnectUnix(socket_.c_str());
	if (c == nullptr || c->err != 0) {
		redisFree(c);
		return "";
	}
	std::vector<const char *> argv;
	std::vector<size_t> lengths;
	for (const std::string &w : words) {
		argv.push_back(w.data());
		lengths.push_back(w.size());
	}
	auto *reply = static_cast<redisReply *>(
	    redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
	std::string text;
	if (reply != nullptr) {
		// Integer replies carry no string; a nil reply leaves the text empty.
		if (reply->type == REDIS_REPLY_INTEGER)
			text = std::to_string(reply->integer);
		else if (reply->str != nullptr)
			text.assign(reply->str, reply->len);
		freeReplyObject(reply);
	}
	redisFree(c);
	return text;
}
