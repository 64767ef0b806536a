// SPDX-License-Identifier: MIT
// Limits that a fleet shares: each limit's record lives in a Redis server,
// which decides with the rate checks' rules, on its own clock, in one
// script call.  Every process that names the same server, prefix and key
// shares the limit.  When the server cannot answer in time the limit falls
// back, as the server's settings say.  C++17, on hiredis:
// kern_rate::redis in CMake, kern_rate-redis in pkg-config.
#ifndef KERN_RATE_REDIS_LIMIT_HPP
#define KERN_RATE_REDIS_LIMIT_HPP
#if __cplusplus < 201703L
#error "<kern_rate/redis_limit.hpp> needs C++17 or later: compile with -std=c++17"
#endif

#include <kern_rate/limit.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kern_rate::redis {

// What a limit decides when the server cannot answer within the timeout.
enum class fallback {
	local,     // limits on its own, with the same limit, in this process
	pass_all,  // lets every call through
	hold_all,  // holds every call back
};

struct settings {
	// redis://[:PASSWORD@]HOST[:PORT][/DB] (port 6379, database 0 by
	// default), or unix:PATH[?db=DB].
	std::string url;
	// Before every key, so that several uses of one server stay apart.
	std::string prefix = "kern_rate:";
	// The longest any call waits, connecting included.
	std::chrono::milliseconds timeout{50};
	enum fallback fallback = fallback::local;
	// Used when set, in place of one in the URL: a password kept out of the
	// URL stays out of command lines and logs.
	std::string password;
	// Asked before each wait for the server and when a signal interrupts
	// one: true ends the call at once, as a failure (a program's stop
	// request, say).
	std::function<bool()> give_up;
};

// A URL that is not one of the forms above; the message never holds the
// password.
class bad_url : public std::invalid_argument {
public:
	using std::invalid_argument::invalid_argument;
};

// What happened to the calls, since the server was made.  A batch of N
// counts N calls.
struct counts {
	std::uint64_t decided = 0;      // calls the server decided
	std::uint64_t fell_back = 0;    // calls the fallback decided
	std::uint64_t failures = 0;     // connections and round trips that failed or timed out
	std::uint64_t connections = 0;  // connections made, the first included
};

// One limit's share of a batch: count calls at one reading, of the window
// (allowance and span) or interval limit named key (after the prefix).
struct request {
	std::string key;
	bool interval = false;
	std::int64_t limit = 0;       // the allowance, or the interval in microseconds
	std::int64_t span = 1000000;  // a window's span in microseconds
	long count = 1;
};

class server;
namespace detail {
bool decide(server &, const request *requests, std::size_t n, const std::int64_t *reading,
            long *passed);
}

// One connection to a server, shared by any number of limits and threads;
// a call holds it for at most the timeout.  Nothing connects or blocks in
// the constructor: the first call connects, and after a failure the next
// try waits a back-off (10 ms doubling to 1 s) during which calls fall back
// at once.
class server {
public:
	// Throws bad_url for a URL that is not one.
	explicit server(settings);
	~server();
	server(const server &) = delete;
	server &operator=(const server &) = delete;

	const settings &configured() const noexcept;
	// Decides every request in one pipelined round trip: true, with how
	// many of each one's calls passed (the first ones) in passed[i]; or
	// false, deciding nothing, when the server did not answer in time.
	bool decide(const request *requests, std::size_t n, long *passed);
	struct counts counts() const;
	// Why the last failure failed ("" when none has): a timeout, a refused
	// password, a connection lost.
	std::string last_error() const;

private:
	friend bool detail::decide(server &, const request *, std::size_t, const std::int64_t *,
	                           long *);
	struct state;
	std::unique_ptr<state> state_;
};

// Several servers, each key's record on one: the server whose hash with
// the key is largest (rendezvous hashing of its URL and the key, a hash
// fixed for every process), so that every process places keys alike
// without asking the others, and a server added to the list or taken from
// it moves only the keys it gains or had.  Every process must list the
// same servers.
class shards {
public:
	// One server for each URL, with these settings but the URL; throws
	// bad_url for one that is not one.
	shards(const std::vector<std::string> &urls, const settings &common);
	std::size_t size() const noexcept { return servers_.size(); }
	server &at(std::size_t place) { return *servers_[place]; }
	const std::string &url(std::size_t place) const { return urls_[place]; }
	// The place of the server a key lives on.
	std::size_t place_of(std::string_view key) const;
	server &of(std::string_view key) { return at(place_of(key)); }
	// Decides every request on its key's server, one round trip to each
	// server that holds one, in turn: passed[i] as server::decide gives it,
	// or -1 where that server did not answer.  False when any did not.
	bool decide(const request *requests, std::size_t n, long *passed);

private:
	std::vector<std::string> urls_;
	std::vector<std::unique_ptr<server>> servers_;
};

namespace detail {

// What both limits are: a request for the server, and the limit of this
// process alone that the local fallback decides with.
template <class Local>
class limit_on {
public:
	// One call: true when it may go ahead.
	[[nodiscard]] bool allow() { return allow(1) == 1; }
	// count calls at one reading: how many pass, the first ones.
	[[nodiscard]] long allow(long count);

protected:
	template <class... LocalArgs>
	limit_on(server &on, request asked, LocalArgs... local)
	    : server_(on), request_(std::move(asked)), local_(local...)
	{
	}

private:
	server &server_;
	request request_;
	std::mutex local_lock_;
	Local local_;
};

}  // namespace detail

// At most `allowance` calls in each window of `span` (1 ms to 100 days),
// over every process that shares the key: negative for no limit, 0 for
// none.  Every call counts, passed or not, as window_limit counts them.
class window_limit : public detail::limit_on<kern_rate::window_limit> {
public:
	template <class Rep, class Period>
	window_limit(server &on, std::string key, int allowance,
	             std::chrono::duration<Rep, Period> span)
	    : limit_on(on,
	               {std::move(key), false, allowance, kern_rate::detail::span_micros(span), 1},
	               allowance, span)
	{
	}
};

// Lets a call through at most once per interval (0 to 100 days) over every
// process that shares the key, measured from the last call let through.
class interval_limit : public detail::limit_on<kern_rate::interval_limit> {
public:
	template <class Rep, class Period>
	interval_limit(server &on, std::string key, std::chrono::duration<Rep, Period> interval)
	    : limit_on(on, {std::move(key), true, checked_micros(interval), 0, 1}, interval)
	{
	}

private:
	template <class Rep, class Period>
	static std::int64_t checked_micros(std::chrono::duration<Rep, Period> interval)
	{
		const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(interval);
		if (micros.count() < 0 || micros.count() > std::int64_t{100} * 86400 * 1000000)
			throw std::invalid_argument("kern_rate: an interval is from 0 to 100 days");
		return micros.count();
	}
};

// For tests of the server's rules against the checks': the same script, at
// a reading the caller gives (microseconds, from 0 to 2^53) in place of the
// server's clock, with no expiry; the key after the prefix.  -1 when the
// server did not answer.
namespace testing {
long window_at(server &on, const std::string &key, int allowance, std::int64_t span_micros,
               long count, std::int64_t reading_micros);
long interval_at(server &on, const std::string &key, std::int64_t interval_micros, long count,
                 std::int64_t reading_micros);
}  // namespace testing

}  // namespace kern_rate::redis

#endif
