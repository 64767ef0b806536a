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
// No answer of this protocol comes near these: a peer that announces more
// is refused before anything is allocated for it.
constexpr int kMostElements = 4 * kPerCall;
constexpr size_t kMostReplyBytes = 1 << 20;
// What a message shows of the server's own words.
constexpr size_t kMostServerText = 200;

// The reader's functions, with the size of an array a reply announces
// bounded: hiredis makes one of as many elements as the peer says.  (A
// string is made once all of it has come, which the bound on what is read
// and unanswered stops first.)  Each task carries the connection's
// bound_reader.
struct bound_reader {
	const redisReplyObjectFunctions *plain = nullptr;
	redisReplyObjectFunctions bounded{};
	bool too_large = false;
};

void *create_bounded_array(const redisReadTask *task, int elements)
{
	bound_reader &reader = *static_cast<bound_reader *>(task->privdata);
	if (elements > kMostElements) {
		reader.too_large = true;
		return nullptr;  // hiredis ends the read with an error
	}
	return reader.plain->createArray(task, elements);
}

// Puts the bounds on a new context's reader.
void bound(redisContext &context, bound_reader *reader)
{
	reader->plain = context.reader->fn;
	reader->bounded = *reader->plain;
	reader->bounded.createArray = create_bounded_array;
	reader->too_large = false;
	context.reader->fn = &reader->bounded;
	context.reader->privdata = reader;
}

// The server's words as a message may show them: every occurrence of the
// password taken out before anything is cut, so that no cut leaves a part
// of it; bytes that are not printable ASCII escaped; at most a few hundred
// bytes.
std::string server_text(const char *text, size_t length, const std::string &password)
{
	std::string words(text, length);
	if (!password.empty())
		for (size_t at = 0; (at = words.find(password, at)) != std::string::npos;)
			words.replace(at, password.size(), "PASSWORD");
	std::string shown;
	for (const char byte : words) {
		const auto c = static_cast<unsigned char>(byte);
		if (shown.size() >= kMostServerText) {
			shown += "...";
			break;
		}
		if (c >= 0x20 && c < 0x7f && c != '\\') {
			shown += static_cast<char>(c);
		} else {
			static const char kHex[] = "0123456789abcdef";
			shown += "\\x";
			shown += kHex[c >> 4];
			shown += kHex[c & 15];
		}
	}
	return shown;
}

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
	bound_reader reader;  // the connection's reader's bounds

	// The password this connection gives, from the settings or the URL.
	const std::string &password() const
	{
		return configured.password.empty() ? where.password : configured.password;
	}
	std::string said(const char *text, size_t length) const
	{
		return server_text(text, length, password());
	}
	std::string said(const redisReply &reply) const { return said(reply.str, reply.len); }
	// Why the connection failed: a reply too large, or hiredis's own words.
	std::string connection_failure()
	{
		if (reader.too_large)
			return "the server's answer is too large (a protocol error)";
		return "the connection failed: " +
		       said(context->errstr, std::strlen(context->errstr));
	}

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
				fail(connection_failure());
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
				fail(connection_failure());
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
				fail(connection_failure());
				return false;
			}
			// What is read and not yet a reply: a peer that sends more than
			// any answer needs is refused, not buffered without end.
			if (context->reader->len - context->reader->pos > kMostReplyBytes) {
				reader.too_large = true;
				fail(connection_failure());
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
		bound(*context, &reader);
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
		if (!password().empty()) {
			if (!command({"AUTH", password()}, &reply, deadline))
				return false;
			if (reply->type == REDIS_REPLY_ERROR) {
				// The server's words, never the password, even where the
				// server repeats it.
				fail("the server refused the password: " + said(*reply));
				return false;
			}
		}
		if (where.database != 0) {
			if (!command({"SELECT", std::to_string(where.database)}, &reply, deadline))
				return false;
			if (reply->type == REDIS_REPLY_ERROR) {
				fail("the server refused the database: " + said(*reply));
				return false;
			}
		}
		if (!command({"SCRIPT", "LOAD", kDecideScript}, &reply, deadline))
			return false;
		if (reply->type != REDIS_REPLY_STRING) {
			fail("the server refused the script: " +
			     (reply->type == REDIS_REPLY_ERROR ? said(*reply) : "no digest"));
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
				fail("the server refused the call: " +
				     (reply.type == REDIS_REPLY_ERROR ? said(reply)
				                                      : "not the answer asked"));
				return false;
			}
			for (size_t i = 0; i < keys; ++i) {
				if (reply.element[i]->type != REDIS_REPLY_INTEGER) {
					fail("the server refused the call: not a number");
					return false;
				}
				// No more pass than were asked, and none fewer than none.
				const long long count = reply.element[i]->integer;
				if (count < 0 || count > requests[first + i].count) {
					fail("the server refused the call: a count out of range");
					return false;
				}
				passed[first + i] = static_cast<long>(count);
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
