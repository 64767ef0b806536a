// SPDX-License-Identifier: MIT
// The Redis limits against a real server: the script's decisions against
// the checks' own, and what happens when the server fails.
#include "redis_server.h"
#include "url.h"

#include <kern_rate/limit.hpp>
#include <kern_rate/redis_limit.hpp>
#include <kern_rate/set_clock.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace redis = kern_rate::redis;

namespace {

// A timeout that a loaded machine does not reach, unless a test asks for less.
redis::settings on(const RedisServer &server, std::chrono::milliseconds timeout = 10000ms)
{
	redis::settings s;
	s.url = server.url();
	s.timeout = timeout;
	return s;
}

void set_clock(std::int64_t micros)
{
	oxelns_set_clock({micros / 1000000, static_cast<int32_t>(micros % 1000000)});
}

// What `threads` threads of `calls` calls each on one limit passed.
long passes_from_threads(redis::window_limit &window, int threads, int calls)
{
	std::atomic<long> passed{0};
	std::vector<std::thread> running;
	for (int t = 0; t < threads; ++t)
		running.emplace_back([&] {
			for (int i = 0; i < calls; ++i)
				passed += window.allow() ? 1 : 0;
		});
	for (std::thread &thread : running)
		thread.join();
	return passed.load();
}

// The checks' decision on count calls at one reading, one call at a time.
template <class Limit>
long module_passes(Limit &limit, long count)
{
	long passed = 0;
	for (long i = 0; i < count; ++i)
		passed += limit.allow() ? 1 : 0;
	return passed;
}

}  // namespace

// The script decides as the checks do: over random readings, spans,
// allowances, batches and keys, through the form that takes the reading,
// each key's answers equal those of a limit of the module read at the same
// readings.  Readings start at 0, where a window the checks read as opened
// at 0 counts as none.
TEST(RedisLimit, TheScriptDecidesAsTheChecks)
{
	RedisServer server;
	NEED_SERVER(server);
	redis::server shared(on(server));
	std::mt19937_64 rng(41);
	const std::int64_t spans[] = {1000,    1001,    250000,      999999,       1000000,
	                              1000001, 7000003, 86400000000, 8640000000000};
	const int allowances[] = {-1, 0, 1, 2, 3, 10, 1000};
	const std::int64_t intervals[] = {0, 1, 999, 250000, 1000000, 3000001, 8640000000000};
	for (int round = 0; round < 120; ++round) {
		// A span of 999999 us puts the end of a window opened at 1 us at 1 s.
		const std::int64_t span = round % 8 == 0 ? 999999 : spans[rng() % std::size(spans)];
		const int allowance = allowances[rng() % std::size(allowances)];
		const std::int64_t interval = intervals[rng() % std::size(intervals)];
		const std::string key = "round" + std::to_string(round);
		// A record the script cannot read is as none: some rounds start on a
		// stray value, another kind's record, or another type.
		if (round % 5 == 1) {
			server.command(
			    {"SET", "kern_rate:w" + key, round % 2 != 0 ? "garbage" : "123"});
			server.command({"HSET", "kern_rate:i" + key, "f", "v"});
		}
		kern_rate::window_limit window(allowance, std::chrono::microseconds(span));
		kern_rate::interval_limit every(std::chrono::microseconds{interval});
		// Steps around the span and the interval, ties, and long gaps; or,
		// one round in four, the first microseconds one by one, where the
		// checks take a window opened at 0, or ending at 1 s, for none.
		const bool first_micros = round % 4 == 0;
		std::int64_t now = (rng() % 2 != 0 || first_micros)
		                       ? 0
		                       : static_cast<std::int64_t>(rng() % 3000000);
		for (int call = 0; call < 60; ++call) {
			switch (first_micros ? 5 : rng() % 6) {
			case 5:
				now += static_cast<std::int64_t>(rng() % 3);
				break;
			case 0:
				break;
			case 1:
				now += static_cast<std::int64_t>(rng() % 2000);
				break;
			case 2:
				now += span - 1 + static_cast<std::int64_t>(rng() % 3);
				break;
			case 3:
				now += interval - 1 + static_cast<std::int64_t>(rng() % 3);
				break;
			default:
				now += static_cast<std::int64_t>(
				    rng() % static_cast<std::uint64_t>(2 * span));
				break;
			}
			now = std::max<std::int64_t>(now, 0);  // a step of -1 at 0
			const long count = 1 + static_cast<long>(rng() % 4);
			SCOPED_TRACE(::testing::Message() << "span " << span << " allowance "
			                                  << allowance << " interval " << interval
			                                  << " at " << now << " count " << count);
			set_clock(now);
			ASSERT_EQ(redis::testing::window_at(shared, "w" + key, allowance, span,
			                                    count, now),
			          module_passes(window, count));
			ASSERT_EQ(
			    redis::testing::interval_at(shared, "i" + key, interval, count, now),
			    module_passes(every, count));
		}
	}
	EXPECT_EQ(shared.counts().fell_back, 0u);
}

// On the server's clock: a batch passes the first of its calls, every call
// counts, and a record expires once it can change no decision.
TEST(RedisLimit, OnTheServersClock)
{
	RedisServer server;
	NEED_SERVER(server);
	redis::server shared(on(server));
	redis::window_limit window(shared, "w", 5, 1h);
	EXPECT_EQ(window.allow(3), 3);
	EXPECT_EQ(window.allow(4), 2);
	EXPECT_FALSE(window.allow());
	const std::string record = server.command({"GET", "kern_rate:w"});
	EXPECT_EQ(record.substr(record.find(' ') + 1), "8");
	const long ttl = std::stol(server.command({"PTTL", "kern_rate:w"}));
	EXPECT_GT(ttl, 0);
	EXPECT_LE(ttl, 3600002);

	redis::interval_limit every(shared, "i", 10min);
	EXPECT_EQ(every.allow(3), 1);
	EXPECT_FALSE(every.allow());
	EXPECT_LE(std::stol(server.command({"PTTL", "kern_rate:i"})), 600002);
	// An interval of zero passes every call and keeps no record.
	redis::interval_limit always(shared, "zero", 0s);
	EXPECT_EQ(always.allow(7), 7);
	EXPECT_EQ(server.command({"EXISTS", "kern_rate:zero"}), "0");
	EXPECT_EQ(shared.counts().decided, 19u);
	EXPECT_EQ(shared.counts().connections, 1u);
}

// Requests of several limits in one round trip decide in their order, as
// calls one after another would.
TEST(RedisLimit, ABatchOfRequestsInOneRoundTrip)
{
	RedisServer server;
	NEED_SERVER(server);
	redis::server shared(on(server));
	const std::int64_t hour = 3600000000;
	const redis::request requests[] = {{"a", false, 2, hour, 5},
	                                   {"b", true, hour, 0, 3},
	                                   {"a", false, 2, hour, 1},
	                                   {"c", false, -1, hour, 4}};
	long passed[4] = {};
	ASSERT_TRUE(shared.decide(requests, 4, passed));
	EXPECT_EQ(passed[0], 2);
	EXPECT_EQ(passed[1], 1);
	EXPECT_EQ(passed[2], 0);
	EXPECT_EQ(passed[3], 4);
	EXPECT_EQ(shared.counts().decided, 13u);
	// More limits than one call of the script takes, each its own.
	std::vector<redis::request> many;
	for (int i = 0; i < 600; ++i)
		many.push_back({"many" + std::to_string(i % 300), false, 1, hour, 1 + i % 2});
	std::vector<long> each(many.size());
	ASSERT_TRUE(shared.decide(many.data(), many.size(), each.data()));
	for (size_t i = 0; i < many.size(); ++i)
		EXPECT_EQ(each[i], i < 300 ? 1 : 0) << i;
}

// A record the script cannot read, a stray value or another kind's, is
// that key's alone: it is replaced, as no record, and the call's other
// keys are decided as ever.
TEST(RedisLimit, ARecordItCannotReadIsThatKeysAlone)
{
	RedisServer server;
	NEED_SERVER(server);
	redis::server shared(on(server));
	server.command({"SET", "kern_rate:garbage", "garbage"});
	server.command({"SET", "kern_rate:interval_record", "123456"});
	server.command({"SET", "kern_rate:window_record", "123456 2"});
	server.command({"SET", "kern_rate:negative", "-5 -1"});
	server.command({"HSET", "kern_rate:hash", "f", "v"});
	const std::int64_t hour = 3600000000;
	const redis::request requests[] = {
	    {"garbage", false, 2, hour, 3},      {"interval_record", false, 2, hour, 3},
	    {"negative", false, 2, hour, 3},     {"hash", false, 2, hour, 3},
	    {"window_record", true, hour, 0, 3}, {"garbage", true, hour, 0, 3},
	    {"clean", false, 2, hour, 3}};
	long passed[std::size(requests)] = {};
	ASSERT_TRUE(shared.decide(requests, std::size(requests), passed)) << shared.last_error();
	// The interval's request on "garbage" reads the window's new record.
	const long expected[] = {2, 2, 2, 2, 1, 1, 2};
	for (size_t i = 0; i < std::size(requests); ++i)
		EXPECT_EQ(passed[i], expected[i]) << requests[i].key;
	EXPECT_EQ(shared.counts().fell_back, 0u);
	const std::string record = server.command({"GET", "kern_rate:hash"});
	EXPECT_EQ(record.substr(record.find(' ') + 1), "3");
}

// Counts at their edges: no call decides nothing, a batch past INT_MAX
// counts INT_MAX, and the script's count stops there; intervals from 0 to
// exactly 100 days; a window opened at 1 us is one like any other.
TEST(RedisLimit, CountsAndBoundsAtTheirEdges)
{
	RedisServer server;
	NEED_SERVER(server);
	redis::server shared(on(server));
	redis::window_limit window(shared, "edge", 5, 1h);
	EXPECT_EQ(window.allow(0), 0);
	EXPECT_EQ(window.allow(-1), 0);
	EXPECT_EQ(shared.counts().decided + shared.counts().fell_back, 0u);
	EXPECT_EQ(server.command({"EXISTS", "kern_rate:edge"}), "0");
	EXPECT_EQ(window.allow(LONG_MAX), 5);
	EXPECT_FALSE(window.allow());
	const std::string record = server.command({"GET", "kern_rate:edge"});
	EXPECT_EQ(record.substr(record.find(' ') + 1), "2147483647");

	EXPECT_NO_THROW(redis::interval_limit(shared, "i", std::chrono::hours(24 * 100)));
	EXPECT_NO_THROW(redis::interval_limit(shared, "i", 0s));
	EXPECT_THROW(redis::interval_limit(shared, "i", std::chrono::hours(24 * 100) + 1us),
	             std::invalid_argument);
	EXPECT_THROW(redis::interval_limit(shared, "i", -1s), std::invalid_argument);

	// Under the longest span a window's end is where the checks put it, to
	// the microsecond, wherever in a step of their clock it opened.
	const std::int64_t longest = 8640000000000;
	for (const std::int64_t opened :
	     {std::int64_t{8639999999999}, std::int64_t{123456789012345}}) {
		SCOPED_TRACE(opened);
		kern_rate::window_limit module(1, std::chrono::microseconds(longest));
		const std::string key = "long" + std::to_string(opened);
		set_clock(opened);
		ASSERT_TRUE(module.allow());
		EXPECT_EQ(redis::testing::window_at(shared, key, 1, longest, 1, opened), 1);
		const kern_rate::window_scale scale{longest};
		const std::int64_t end = scale.to_real(scale.to_check(opened) + 1000000);
		for (const std::int64_t at : {end - 1, end}) {
			set_clock(at);
			EXPECT_EQ(redis::testing::window_at(shared, key, 1, longest, 1, at),
			          module.allow() ? 1 : 0)
			    << at;
		}
	}

	EXPECT_EQ(redis::testing::window_at(shared, "one", 1, 1000000, 1, 1), 1);
	EXPECT_EQ(redis::testing::window_at(shared, "one", 1, 1000000, 1, 2), 0);
	EXPECT_EQ(redis::testing::window_at(shared, "one", 1, 1000000, 1, 1000000), 0);
	EXPECT_EQ(redis::testing::window_at(shared, "one", 1, 1000000, 1, 1000001), 1);
}

// Keys apart: another prefix or another key is another limit.
TEST(RedisLimit, PrefixesAndKeysKeepLimitsApart)
{
	RedisServer server;
	NEED_SERVER(server);
	redis::settings a = on(server), b = on(server);
	b.prefix = "other:";
	redis::server first(a), second(b);
	redis::window_limit one(first, "k", 1, 1h), same(first, "k", 1, 1h),
	    other(second, "k", 1, 1h), another(first, "j", 1, 1h);
	EXPECT_TRUE(one.allow());
	EXPECT_FALSE(same.allow());
	EXPECT_TRUE(other.allow());
	EXPECT_TRUE(another.allow());
}

// Where each URL leads: the default port and database, a bracketed IPv6
// address whole, a password apart from the host.
TEST(RedisLimit, URLsLeadWhereTheySay)
{
	const struct {
		const char *url;
		const char *host, *path, *password;
		int port;
		long database;
	} cases[] = {
	    {"redis://127.0.0.1", "127.0.0.1", "", "", 6379, 0},
	    {"redis://localhost:7000/3", "localhost", "", "", 7000, 3},
	    {"redis://[::1]", "::1", "", "", 6379, 0},
	    {"redis://[::1]:7000", "::1", "", "", 7000, 0},
	    {"redis://[fe80::1]:1/2", "fe80::1", "", "", 1, 2},
	    {"redis://:pw@h:65535/0", "h", "", "pw", 65535, 0},
	    {"redis://:p@ss@h", "h", "", "p@ss", 6379, 0},
	    {"unix:/run/redis.sock", "", "/run/redis.sock", "", 6379, 0},
	    {"unix:/s?db=2", "", "/s", "", 6379, 2},
	    {"unix:/s?db=0", "", "/s", "", 6379, 0},
	    {"redis://h/0", "h", "", "", 6379, 0},
	    {"redis://h/1073741824", "h", "", "", 6379, 1073741824},
	    {"unix:/s?db=1073741824", "", "/s", "", 6379, 1073741824},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.url);
		const redis::endpoint at = redis::parse_url(c.url);
		EXPECT_EQ(at.host, c.host);
		EXPECT_EQ(at.path, c.path);
		EXPECT_EQ(at.password, c.password);
		EXPECT_EQ(at.port, c.port);
		EXPECT_EQ(at.database, c.database);
	}
	for (const char *url : {"redis://[::1]x6379", "redis://[::1]:", "redis://h:", "redis://h/",
	                        "redis://h/1073741825", "unix:/s?db=1073741825"})
		EXPECT_THROW(redis::parse_url(url), redis::bad_url) << url;
	// Each refusal says what is wrong.
	const struct {
		const char *url, *why;
	} refused[] = {{"redis://:@h", "a password is written :PASSWORD@"},
	               {"redis://secret@h", "a password is written :PASSWORD@"},
	               {"redis://user:pw@h", "a user name is not supported: write :PASSWORD@"},
	               {"redis://h:0", "the port is from 1 to 65535"},
	               {"redis://h:65536", "the port is from 1 to 65535"}};
	for (const auto &r : refused) {
		try {
			redis::parse_url(r.url);
			ADD_FAILURE() << r.url << " was taken";
		} catch (const redis::bad_url &e) {
			EXPECT_NE(std::string(e.what()).find(std::string("': ") + r.why + " ("),
			          std::string::npos)
			    << e.what();
		}
	}
	EXPECT_EQ(redis::parse_url("redis://:x@h").password, "x");
	// A timeout is at least 1 ms.
	redis::settings none;
	none.url = "redis://h";
	none.timeout = 0ms;
	EXPECT_THROW(redis::server never(none), std::invalid_argument);
}

TEST(RedisLimit, URLsThatAreNotOne)
{
	for (const char *url : {"", "localhost", "http://localhost", "redis://", "redis://:6379",
	                        "redis://h:0", "redis://h:65536", "redis://h:x", "redis://h/x",
	                        "redis://h/-1", "unix:", "unix:/s?x=1", "unix:/s?db=x",
	                        "redis://user:secret@h", "redis://secret@h", "redis://[::1"}) {
		redis::settings s;
		s.url = url;
		try {
			redis::server refused(s);
			ADD_FAILURE() << url << " was taken";
		} catch (const redis::bad_url &e) {
			EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos)
			    << e.what();
			EXPECT_NE(std::string(e.what()).find("redis://[:PASSWORD@]HOST"),
			          std::string::npos);
		}
	}
	for (const char *url :
	     {"redis://localhost", "redis://127.0.0.1:7000/3", "redis://[::1]:7000",
	      "redis://:pw@h:1/0", "unix:/run/redis.sock", "unix:/s?db=2"}) {
		redis::settings s;
		s.url = url;
		EXPECT_NO_THROW(redis::server taken(s)) << url;
	}
}

// A refused password is a clear error, without the password, and the calls
// fall back; the right one, given apart from the URL, is taken.
TEST(RedisLimit, AWrongPasswordFallsBack)
{
	RedisServer server({"--requirepass", "right-one"});
	NEED_SERVER(server);
	redis::settings wrong = on(server);
	wrong.password = "wrong-one";
	wrong.fallback = redis::fallback::hold_all;
	redis::server refused(wrong);
	redis::window_limit held(refused, "k", 10, 1s);
	EXPECT_EQ(held.allow(3), 0);
	EXPECT_NE(refused.last_error().find("refused the password"), std::string::npos)
	    << refused.last_error();
	EXPECT_EQ(refused.last_error().find("wrong-one"), std::string::npos);
	EXPECT_EQ(refused.counts().fell_back, 3u);

	redis::settings right = on(server);
	right.password = "right-one";
	redis::server taken(right);
	redis::window_limit passed(taken, "k", 10, 1s);
	EXPECT_EQ(passed.allow(3), 3);
	EXPECT_EQ(taken.counts().decided, 3u);
}

// A peer that is no Redis server, on a Unix socket: to each read of a
// request it writes the next of its answers (the last one again and again),
// whole, as a hostile or broken peer would.
class FakePeer {
public:
	explicit FakePeer(std::vector<std::string> answers) : answers_(std::move(answers))
	{
		char dir[] = "/tmp/kern-rate-peer-XXXXXX";
		if (mkdtemp(dir) == nullptr)
			std::abort();
		dir_ = dir;
		path_ = dir_ + "/peer.sock";
		listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
		if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
		    listen(listener_, 4) != 0)
			std::abort();
		serving_ = std::thread([this] { serve(); });
	}
	~FakePeer()
	{
		shutdown(listener_, SHUT_RDWR);
		serving_.join();
		close(listener_);
		std::remove(path_.c_str());
		rmdir(dir_.c_str());
	}
	FakePeer(const FakePeer &) = delete;
	FakePeer &operator=(const FakePeer &) = delete;

	std::string url() const { return "unix:" + path_; }
	// Whether the client has closed every connection it made, waiting for
	// that a while (boundedly).
	bool all_closed() const
	{
		for (int tries = 0; tries < 5000 && closed_ < accepted_; ++tries)
			std::this_thread::sleep_for(1ms);
		return accepted_ > 0 && closed_ == accepted_;
	}

private:
	void serve()
	{
		for (;;) {
			const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
			if (peer < 0)
				return;
			++accepted_;
			char request[65536];
			for (size_t next = 0; read(peer, request, sizeof request) > 0;) {
				const std::string &answer =
				    answers_[std::min(next++, answers_.size() - 1)];
				for (size_t sent = 0; sent < answer.size();) {
					const ssize_t n = send(peer, answer.data() + sent,
					                       answer.size() - sent, MSG_NOSIGNAL);
					if (n <= 0)
						break;
					sent += static_cast<size_t>(n);
				}
			}
			close(peer);
			++closed_;
		}
	}

	std::vector<std::string> answers_;
	std::string dir_, path_;
	int listener_ = -1;
	std::atomic<int> accepted_{0}, closed_{0};
	std::thread serving_;
};

// A peer that announces an array of 2^31 elements, or sends more than any
// answer needs, is refused at once as a protocol error: nothing is made for
// what it announces, and the call does not wait for its timeout.  Junk and
// answers of the wrong shape are errors of their own.
TEST(RedisLimit, AHostilePeerIsRefusedAsAProtocolError)
{
	const struct {
		std::vector<std::string> answers;
		const char *error;
	} cases[] = {
	    {{"*2147483647\r\n"}, "the server's answer is too large (a protocol error)"},
	    {{"$2000000000\r\n" + std::string(3 << 19, 'x')},
	     "the server's answer is too large (a protocol error)"},
	    {{"$40\r\n" + std::string(40, 'a') + "\r\n", "*3\r\n:1\r\n:1\r\n:1\r\n"},
	     "the server refused the call: not the answer asked"},
	    {{"$40\r\n" + std::string(40, 'a') + "\r\n", "+OK\r\n"},
	     "the server refused the call: not the answer asked"},
	    {{"$40\r\n" + std::string(40, 'a') + "\r\n", "*1\r\n+x\r\n"},
	     "the server refused the call: not a number"},
	    {{"junk that is no answer\r\n"}, "the connection failed: Protocol error"},
	    {{"-ERR scripts are off\r\n"}, "the server refused the script: ERR scripts are off"},
	    {{"$40\r\n" + std::string(40, 'a') + "\r\n", "*1\r\n:-1\r\n"},
	     "the server refused the call: a count out of range"},
	    {{"$40\r\n" + std::string(40, 'a') + "\r\n", "*1\r\n:2\r\n"},
	     "the server refused the call: a count out of range"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.error);
		FakePeer peer(c.answers);
		redis::settings s;
		s.url = peer.url();
		s.timeout = 30s;
		s.fallback = redis::fallback::hold_all;
		redis::server shared(s);
		const redis::request one = {"k", false, 5, 1000000, 1};
		long passed = -2;
		EXPECT_FALSE(shared.decide(&one, 1, &passed));
		EXPECT_EQ(shared.last_error().rfind(c.error, 0), 0u) << shared.last_error();
		EXPECT_EQ(shared.counts().decided, 0u);
		// The connection is not kept: the next call starts afresh.
		EXPECT_TRUE(peer.all_closed());
	}
}

// A peer that repeats the password in its refusal, or echoes the request,
// shows it nowhere: every occurrence is taken out before the text is cut,
// and what is left is escaped and bounded.
TEST(RedisLimit, TheServersWordsNeverShowThePassword)
{
	const std::string password = "hunter2-secret";
	const struct {
		std::string answer;
		const char *shown;
	} cases[] = {
	    {"-WRONGPASS " + password + " is not " + password + "\r\n",
	     "the server refused the password: WRONGPASS PASSWORD is not PASSWORD"},
	    {"-ERR unknown command 'AUTH " + password + "'" + std::string(300, '.') + password +
	         "\r\n",
	     "the server refused the password: ERR unknown command 'AUTH PASSWORD'"},
	    {"-ERR \x1b[2Jbell\x07\r\n", "the server refused the password: ERR \\x1b[2Jbell\\x07"},
	};
	for (const auto &c : cases) {
		FakePeer peer({c.answer});
		redis::settings s;
		s.url = peer.url();
		s.password = password;
		s.fallback = redis::fallback::hold_all;
		redis::server shared(s);
		redis::window_limit limit(shared, "k", 5, 1s);
		EXPECT_FALSE(limit.allow());
		const std::string error = shared.last_error();
		EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
		EXPECT_EQ(error.rfind(c.shown, 0), 0u) << error;
		EXPECT_LE(error.size(), 300u);
	}
}

// With no server, each policy decides alone: the local limit limits as the
// server would have.
TEST(RedisLimit, EachFallbackWithNoServer)
{
	set_clock(10000000);  // the local limit's reading
	RedisServer never;    // never started: its socket does not exist
	const struct {
		redis::fallback policy;
		long passed;
	} cases[] = {{redis::fallback::local, 2},
	             {redis::fallback::pass_all, 5},
	             {redis::fallback::hold_all, 0}};
	for (const auto &c : cases) {
		redis::settings s;
		s.url = never.url();
		s.fallback = c.policy;
		redis::server none(s);
		redis::window_limit window(none, "k", 2, 1h);
		EXPECT_EQ(window.allow(5), c.passed);
		EXPECT_EQ(none.counts().fell_back, 5u);
		EXPECT_EQ(none.counts().decided, 0u);
		EXPECT_GE(none.counts().failures, 1u);
		EXPECT_NE(none.last_error().find("cannot connect"), std::string::npos)
		    << none.last_error();
	}
}

// A server that stops answering costs a call its timeout, then the
// fallback; once it answers again (the pause over), after the back-off,
// it decides again.
TEST(RedisLimit, ASlowServerCostsTheTimeoutThenTheFallback)
{
	RedisServer server;
	NEED_SERVER(server);
	redis::settings s = on(server, 50ms);
	s.fallback = redis::fallback::pass_all;
	redis::server shared(s);
	redis::window_limit window(shared, "k", 1, 1h);
	// Decided by the server once: a loaded machine may take a try more.
	for (const auto give_up = std::chrono::steady_clock::now() + 10s;
	     shared.counts().decided == 0 && std::chrono::steady_clock::now() < give_up;)
		(void)window.allow();
	ASSERT_EQ(shared.counts().decided, 1u);
	EXPECT_EQ(server.command({"CLIENT", "PAUSE", "3000", "ALL"}), "OK");
	const auto before = std::chrono::steady_clock::now();
	EXPECT_TRUE(window.allow());  // passed by the fallback
	// A generous bound: the call ends by its timeout, not the pause's end.
	EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
	EXPECT_NE(shared.last_error().find("timeout"), std::string::npos) << shared.last_error();
	// Decided by the server again, and held: its count never saw the
	// fallback's pass.
	bool decided = false;
	for (const auto give_up = std::chrono::steady_clock::now() + 20s;
	     !decided && std::chrono::steady_clock::now() < give_up;) {
		const bool passed = window.allow();
		decided = shared.counts().decided >= 2;
		if (decided) {
			EXPECT_FALSE(passed);
		}
	}
	EXPECT_TRUE(decided);
}

// The server killed in a flood and started again: every call is answered,
// by the server or by the fallback, and the limit is the server's again
// once it is back (its records lost with it: no persistence).
TEST(RedisLimit, AServerKilledAndRestartedInAFlood)
{
	RedisServer server;
	NEED_SERVER(server);
	set_clock(10000000);  // the local limit's reading
	redis::server shared(on(server));
	redis::window_limit window(shared, "k", 100, 1h);
	long calls = 0, passed = 0;
	for (; calls < 200; ++calls)
		passed += window.allow() ? 1 : 0;
	EXPECT_EQ(passed, 100);
	server.kill();
	// The local fallback opens its own window: 100 more.
	for (int i = 0; i < 200; ++i, ++calls)
		passed += window.allow() ? 1 : 0;
	EXPECT_EQ(passed, 200);
	ASSERT_TRUE(server.start());
	for (const auto give_up = std::chrono::steady_clock::now() + 10s;
	     shared.counts().connections < 2 && std::chrono::steady_clock::now() < give_up; ++calls)
		passed += window.allow() ? 1 : 0;
	EXPECT_EQ(shared.counts().connections, 2u);
	const redis::counts counted = shared.counts();
	EXPECT_EQ(counted.decided + counted.fell_back, static_cast<std::uint64_t>(calls));
	EXPECT_GE(counted.fell_back, 200u);
	// A fresh server: its window is new.
	EXPECT_EQ(server.command({"EXISTS", "kern_rate:k"}), "1");
}

// Keys spread over servers: every key on one, the same in any process, and
// a server added to the list takes keys only for itself.
TEST(RedisLimit, ShardsPlaceKeysAlikeAndMoveOnlyWhatTheyMust)
{
	redis::settings common;
	const std::vector<std::string> two = {"redis://a:1", "redis://b:1"},
	                               three = {"redis://a:1", "redis://b:1", "redis://c:1"};
	redis::shards before(two, common), again(two, common), after(three, common);
	size_t on[3] = {}, moved = 0;
	for (int i = 0; i < 3000; ++i) {
		const std::string key = "key" + std::to_string(i);
		const size_t place = before.place_of(key);
		EXPECT_EQ(again.place_of(key), place);
		const size_t now = after.place_of(key);
		EXPECT_TRUE(now == place || now == 2) << key;
		moved += now != place;
		++on[now];
	}
	for (const size_t count : on)
		EXPECT_GT(count, 800u);  // about a third each
	EXPECT_EQ(moved, on[2]);
}

// Where a key goes is the fleet's interface between builds and hosts:
// pinned by known answers, so that no change moves a key unseen.
TEST(RedisLimit, ShardsPlaceKeysByKnownAnswers)
{
	redis::settings common;
	redis::shards fleet({"redis://a:1", "redis://b:1", "redis://c:1"}, common);
	std::string placed;
	for (const char *key :
	     {"", "a", "b", "app.service", "cron.service", "192.0.2.1", "key with blanks"})
		placed += std::to_string(fleet.place_of(key));
	for (int i = 0; i < 30; ++i)
		placed += std::to_string(fleet.place_of("k" + std::to_string(i)));
	EXPECT_EQ(placed, "0112102010002000211011211101111110211");
}

// A server down costs only its own keys: the others' are decided.
TEST(RedisLimit, ShardsAnswerForTheServersThatAnswer)
{
	RedisServer up, down;
	NEED_SERVER(up);
	redis::shards fleet({up.url(), down.url()}, on(up));
	std::vector<redis::request> requests;
	for (int i = 0; i < 40; ++i)
		requests.push_back({"k" + std::to_string(i), false, 1, 3600000000, 2});
	std::vector<long> passed(requests.size());
	EXPECT_FALSE(fleet.decide(requests.data(), requests.size(), passed.data()));
	for (size_t i = 0; i < requests.size(); ++i)
		EXPECT_EQ(passed[i], fleet.place_of(requests[i].key) == 0 ? 1 : -1) << i;
}

// Threads on one limit whose server is out of reach share its local
// fallback: the local limit is guarded, and passes exactly its allowance.
TEST(RedisLimit, ThreadsShareTheLocalFallback)
{
	set_clock(10000000);
	RedisServer never;  // never started: its socket does not exist
	redis::settings s;
	s.url = never.url();
	redis::server none(s);
	redis::window_limit window(none, "k", 20000, 1h);
	EXPECT_EQ(passes_from_threads(window, 8, 10000), 20000);
	EXPECT_EQ(none.counts().fell_back, 80000u);
}

// Threads share one server and one limit: each call waits its turn on the
// connection, and every call is decided once.
TEST(RedisLimit, ThreadsShareAServerAndALimit)
{
	RedisServer server;
	NEED_SERVER(server);
	redis::server shared(on(server));
	redis::window_limit window(shared, "threads", 1000, 1h);
	EXPECT_EQ(passes_from_threads(window, 4, 500), 1000);
	EXPECT_EQ(shared.counts().decided, 2000u);
	EXPECT_EQ(shared.counts().fell_back, 0u);
}
