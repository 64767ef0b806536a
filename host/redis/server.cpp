// SPDX-License-Identifier: MIT
// The connection behind the limits: hiredis without blocking, every wait a
// poll() bounded by the call's deadline, so that no call takes longer than
// its timeout whatever the server does.
#include <kern_rate/redis_limit.hpp>

#include "decide_script.h"
#include "url.h"

#include <hiredis.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kern_rate::redis {

namespace {

using clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFirstBackOff{10}, kLongestBackOff{1000};
constexpr size_t kPerCall = 256;

struct reply_deleter {
	void operator()(redisReply *reply) const { freeReplyObject(reply); }
};
using reply_ptr = std::unique_ptr<redisReply, reply_deleter>;

struct context_deleter {
	void operator()(redisContext *context) const { redisFree(context); }
};
using context_ptr = std::unique_ptr<redisContext, context_deleter>;

// Blocks SIGPIPE in this thread while it lives, so that a write to a
// server gone is an error and not the end of the program.  After a failed
// write, the SIGPIPE it raised is taken before the signal is unblocked;
// when the caller had SIGPIPE blocked already, it is the caller's.
class no_sigpipe {
public:
	no_sigpipe()
	{
		sigset_t pipe;
		sigemptyset(&pipe);
		sigaddset(&pipe, SIGPIPE);
		pthread_sigmask(SIG_BLOCK, &pipe, &before_);
	}
	~no_sigpipe()
	{
		if (write_failed && sigismember(&before_, SIGPIPE) == 0) {
			sigset_t pipe;
			sigemptyset(&pipe);
			sigaddset(&pipe, SIGPIPE);
			const timespec now = {0, 0};
			while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
			}
		}
		pthread_sigmask(SIG_SETMASK, &before_, nullptr);
	}
	no_sigpipe(const no_sigpipe &) = delete;
	no_sigpipe &operator=(const no_sigpipe &) = delete;

	bool write_failed = false;

private:
	sigset_t before_;
};

}  // namespace

struct server::state {
	settings configured;
	endpoint where;
	// The connection is one call's at a time: a call waits for it until its
	// own deadline.  (A condition, not a timed mutex: the sanitizers know
	// the waits on it.)
	std::mutex guard;  // busy and last_error
	std::condition_variable freed;
	bool busy = false;
	context_ptr context;  // null when not connected
	std::string sha;      // the script's, once loaded
	clock::time_point next_try{};
	std::chrono::milliseconds back_off = kFirstBackOff;
	// Counted where no lock is held too: a call that found the connection
	// busy falls back without it.
	std::atomic<std::uint64_t> decided{0}, fell_back{0}, failures{0}, connections{0};
	std::string last_error;

	// Waits until the descriptor is ready for events, or the deadline, or
	// until give_up says so, before the wait or when a signal ends it
	// (gave_up then).
	bool gave_up = false;
	bool ready(short events, clock::time_point deadline)
	{
		for (;;) {
			gave_up = configured.give_up && configured.give_up();
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			    deadline - clock::now());
			if (gave_up || left.count() <= 0)
				return false;
			pollfd fd = {context->fd, events, 0};
			const int ready = poll(&fd, 1, static_cast<int>(left.count()) + 1);
			if (ready > 0)
				return (fd.revents & (events | POLLERR | POLLHUP)) != 0;
			if (ready < 0 && errno != EINTR)
				return false;
		}
	}

	void fail(const std::string &why)
	{
		{
			const std::lock_guard<std::mutex> hold(guard);
			last_error = why;
		}
		++failures;
		context.reset();
		next_try = clock::now() + back_off;
		back_off = std::min(back_off * 2, kLongestBackOff);
	}

	// Sends the commands queued and reads one reply to each, by the deadline.
	bool round_trip(size_t replies, std::vector<reply_ptr> *out, clock::time_point deadline)
	{
		no_sigpipe quiet;
		for (int done = 0; !done;) {
			if (redisBufferWrite(context.get(), &done) != REDIS_OK) {
				quiet.write_failed = true;
				fail(std::string("the connection failed: ") + context->errstr);
				return false;
			}
			if (!done && !ready(POLLOUT, deadline)) {
				fail(gave_up ? "given up" : "no answer within the timeout");
				return false;
			}
		}
		out->clear();
		while (out->size() < replies) {
			void *reply = nullptr;
			if (redisGetReplyFromReader(context.get(), &reply) != REDIS_OK) {
				fail(std::string("the connection failed: ") + context->errstr);
				return false;
			}
			if (reply != nullptr) {
				out->emplace_back(static_cast<redisReply *>(reply));
				continue;
			}
			if (!ready(POLLIN, deadline)) {
				fail(gave_up ? "given up" : "no answer within the timeout");
				return false;
			}
			if (redisBufferRead(context.get()) != REDIS_OK) {
				fail(std::string("the connection failed: ") + context->errstr);
				return false;
			}
		}
		return true;
	}

	bool command(std::initializer_list<std::string> words, reply_ptr *reply,
	             clock::time_point deadline)
	{
		std::vector<const char *> argv;
		std::vector<size_t> lengths;
		for (const std::string &word : words) {
			argv.push_back(word.data());
			lengths.push_back(word.size());
		}
		redisAppendCommandArgv(context.get(), static_cast<int>(argv.size()), argv.data(),
		                       lengths.data());
		std::vector<reply_ptr> replies;
		if (!round_trip(1, &replies, deadline))
			return false;
		*reply = std::move(replies.front());
		return true;
	}

	// Connects, logs in, picks the database and loads the script.
	bool connect(clock::time_point deadline)
	{
		context.reset(where.path.empty()
		                  ? redisConnectNonBlock(where.host.c_str(), where.port)
		                  : redisConnectUnixNonBlock(where.path.c_str()));
		if (context == nullptr || context->err != 0) {
			fail(std::string("cannot connect: ") +
			     (context != nullptr ? context->errstr : "out of memory"));
			return false;
		}
		// A connection still in progress is writable once made.
		if (!ready(POLLOUT, deadline)) {
			fail("cannot connect within the timeout");
			return false;
		}
		int error = 0;
		socklen_t size = sizeof error;
		if (getsockopt(context->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
		    error != 0) {
			fail(std::string("cannot connect: ") + std::strerror(error));
			return false;
		}
		reply_ptr reply;
		const std::string &password =
		    configured.password.empty() ? where.password : configured.password;
		if (!password.empty()) {
			if (!command({"AUTH", password}, &reply, deadline))
				return false;
			if (reply->type == REDIS_REPLY_ERROR) {
				// The server's words, never the password.
				fail(std::string("the server refused the password: ") + reply->str);
				return false;
			}
		}
		if (where.database != 0) {
			if (!command({"SELECT", std::to_string(where.database)}, &reply, deadline))
				return false;
			if (reply->type == REDIS_REPLY_ERROR) {
				fail(std::string("the server refused the database: ") + reply->str);
				return false;
			}
		}
		if (!command({"SCRIPT", "LOAD", kDecideScript}, &reply, deadline))
			return false;
		if (reply->type != REDIS_REPLY_STRING) {
			fail(std::string("the server refused the script: ") +
			     (reply->type == REDIS_REPLY_ERROR ? reply->str : "no digest"));
			return false;
		}
		sha.assign(reply->str, reply->len);
		++connections;
		back_off = kFirstBackOff;
		return true;
	}

	// The script called once per request, pipelined: true with each one's
	// passes, or false.
	bool ask(const request *requests, size_t n, const std::int64_t *reading, long *passed)
	{
		const clock::time_point deadline = clock::now() + configured.timeout;
		// Another thread's call holds the connection for at most its timeout.
		{
			std::unique_lock<std::mutex> waiting(guard);
			if (!freed.wait_until(waiting, deadline, [this] { return !busy; }))
				return false;
			busy = true;
		}
		struct turn_done {
			state &s;
			~turn_done()
			{
				{
					const std::lock_guard<std::mutex> hold(s.guard);
					s.busy = false;
				}
				s.freed.notify_one();
			}
		} done{*this};
		if (context == nullptr && (clock::now() < next_try || !connect(deadline)))
			return false;
		// Each call of the script decides up to kPerCall limits, so that a
		// block of many keys costs the server few calls, and yet no call
		// holds it long from its other clients.
		const std::string at = reading != nullptr ? std::to_string(*reading) : "";
		std::vector<std::string> words;
		std::vector<const char *> argv;
		std::vector<size_t> lengths;
		size_t calls = 0;
		for (size_t first = 0; first < n; first += kPerCall, ++calls) {
			const size_t keys = std::min(kPerCall, n - first);
			words.assign({"EVALSHA", sha, std::to_string(keys)});
			for (size_t i = first; i < first + keys; ++i)
				words.push_back(configured.prefix + requests[i].key);
			words.push_back(at);
			for (size_t i = first; i < first + keys; ++i) {
				const request &r = requests[i];
				words.push_back(r.interval ? "i" : "w");
				words.push_back(std::to_string(r.limit));
				words.push_back(std::to_string(r.span));
				words.push_back(std::to_string(r.count));
			}
			argv.clear();
			lengths.clear();
			for (const std::string &word : words) {
				argv.push_back(word.data());
				lengths.push_back(word.size());
			}
			redisAppendCommandArgv(context.get(), static_cast<int>(argv.size()),
			                       argv.data(), lengths.data());
		}
		std::vector<reply_ptr> replies;
		if (!round_trip(calls, &replies, deadline))
			return false;
		for (size_t call = 0; call < calls; ++call) {
			const redisReply &reply = *replies[call];
			const size_t first = call * kPerCall, keys = std::min(kPerCall, n - first);
			if (reply.type != REDIS_REPLY_ARRAY || reply.elements != keys) {
				// A server restarted without its script cache answers
				// NOSCRIPT: the next connection loads it again.
				fail(std::string("the server refused the call: ") +
				     (reply.type == REDIS_REPLY_ERROR ? reply.str
				                                      : "not the answer asked"));
				return false;
			}
			for (size_t i = 0; i < keys; ++i) {
				if (reply.element[i]->type != REDIS_REPLY_INTEGER) {
					fail("the server refused the call: not a number");
					return false;
				}
				passed[first + i] = static_cast<long>(reply.element[i]->integer);
			}
		}
		return true;
	}
};

server::server(settings configured) : state_(std::make_unique<state>())
{
	state_->where = parse_url(configured.url);
	if (configured.timeout.count() <= 0)
		throw std::invalid_argument("kern_rate: a Redis timeout is at least 1 ms");
	state_->configured = std::move(configured);
}

server::~server() = default;

const settings &server::configured() const noexcept { return state_->configured; }

counts server::counts() const
{
	struct counts now;
	now.decided = state_->decided.load(std::memory_order_relaxed);
	now.fell_back = state_->fell_back.load(std::memory_order_relaxed);
	now.failures = state_->failures.load(std::memory_order_relaxed);
	now.connections = state_->connections.load(std::memory_order_relaxed);
	return now;
}

std::string server::last_error() const
{
	const std::lock_guard<std::mutex> hold(state_->guard);
	return state_->last_error;
}

bool server::decide(const request *requests, std::size_t n, long *passed)
{
	return detail::decide(*this, requests, n, nullptr, passed);
}

namespace detail {

bool decide(server &on, const request *requests, std::size_t n, const std::int64_t *reading,
            long *passed)
{
	const bool answered = n == 0 || on.state_->ask(requests, n, reading, passed);
	std::uint64_t calls = 0;
	for (std::size_t i = 0; i < n; ++i)
		calls += static_cast<std::uint64_t>(requests[i].count);
	(answered ? on.state_->decided : on.state_->fell_back)
	    .fetch_add(calls, std::memory_order_relaxed);
	return answered;
}

}  // namespace detail

}  // namespace kern_rate::redis
