// SPDX-License-Identifier: MIT
#include "url.h"

#include <kern_rate/redis_limit.hpp>

#include <cstdlib>

namespace kern_rate::redis {

namespace {

// A decimal number from low to high, the whole text.
bool number(const std::string &text, long low, long high, long *value)
{
	// The digit check refuses the sign and leading spaces that strtol would accept. Ten digits are
	// enough for the largest bound passed here, 1 << 30 or 1073741824.
	if (text.empty() || text.size() > 10 ||
	    text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	*value = std::strtol(text.c_str(), nullptr, 10);
	// An out-of-range number has already been written to *value, so callers must give up on false,
	// as parse_url does by throwing.
	return *value >= low && *value <= high;
}

[[noreturn]] void refuse(const std::string &shown, const char *why)
{
	throw bad_url("kern_rate: invalid Redis URL '" + shown + "': " + why +
	              " (redis://[:PASSWORD@]HOST[:PORT][/DB] or unix:PATH[?db=DB])");
}

}  // namespace

endpoint parse_url(const std::string &url)
{
	endpoint at;
	if (url.rfind("unix:", 0) == 0) {
		std::string rest = url.substr(5);
		// The first question mark ends the path, so a socket path cannot contain one.
		const size_t query = rest.find('?');
		if (query != std::string::npos) {
			const std::string option = rest.substr(query + 1);
			if (option.rfind("db=", 0) != 0 ||
			    !number(option.substr(3), 0, 1 << 30, &at.database))
				refuse(url, "the only option is db=N");
			rest.resize(query);
		}
		if (rest.empty())
			refuse(url, "no socket path");
		at.path = rest;
		return at;
	}
	if (url.rfind("redis://", 0) != 0)
		refuse(url, "not redis:// or unix:");
	std::string rest = url.substr(8);
	std::string shown = url;
	// The last @ ends the password, which may thus hold an @ itself: ":a@b@host" gives "a@b" and
	// "host". It is cut off before the search for a slash, so it may hold one too.
	const size_t at_sign = rest.rfind('@');
	if (at_sign != std::string::npos) {
		const std::string user_info = rest.substr(0, at_sign);
		// Masked before the first check below, so that no later refusal repeats the password.
		shown = "redis://***@" + rest.substr(at_sign + 1);
		// A user name before the colon is Redis 6's; the password follows it.
		const size_t colon = user_info.find(':');
		if (colon == std::string::npos || colon + 1 == user_info.size())
			refuse(shown, "a password is written :PASSWORD@");
		if (colon != 0)
			refuse(shown, "a user name is not supported: write :PASSWORD@");
		at.password = user_info.substr(colon + 1);
		rest = rest.substr(at_sign + 1);
	}
	// A slash with nothing after it is refused, since number() rejects empty text; leave the slash
	// out for database 0.
	const size_t slash = rest.find('/');
	if (slash != std::string::npos) {
		if (!number(rest.substr(slash + 1), 0, 1 << 30, &at.database))
			refuse(shown, "the database is a number");
		rest.resize(slash);
	}
	std::string host = rest;
	if (!rest.empty() && rest.front() == '[') {
		// [IPv6]:PORT
		const size_t close = rest.find(']');
		if (close == std::string::npos)
			refuse(shown, "an IPv6 address without its ]");
		// "[::1]:6380" leaves "::1" as the host and ":6380" as the rest.
		host = rest.substr(1, close - 1);
		rest = rest.substr(close + 1);
		if (!rest.empty() && rest.front() != ':')
			refuse(shown, "a port follows a colon");
	} else {
		const size_t colon = rest.rfind(':');
		host = rest.substr(0, colon);
		rest = colon == std::string::npos ? "" : rest.substr(colon);
	}
	// Both branches leave the rest empty, which keeps port 6379, or starting with its colon, which
	// substr(1) drops.
	if (!rest.empty()) {
		long port = 0;
		if (!number(rest.substr(1), 1, 65535, &port))
			refuse(shown, "the port is from 1 to 65535");
		at.port = static_cast<int>(port);
	}
	if (host.empty())
		refuse(shown, "no host");
	at.host = host;
	return at;
}

}  // namespace kern_rate::redis
