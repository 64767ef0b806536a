// SPDX-License-Identifier: MIT
// Where a server is, from its URL.
#ifndef KERN_RATE_REDIS_URL_H
#define KERN_RATE_REDIS_URL_H

#include <string>

namespace kern_rate::redis {

struct endpoint {
	std::string host;  // empty for a Unix socket
	int port = 6379;
	std::string path;  // a Unix socket's
	std::string password;
	long database = 0;
};

// redis://[:PASSWORD@]HOST[:PORT][/DB] or unix:PATH[?db=DB]; throws bad_url,
// whose message names the URL without its password.
endpoint parse_url(const std::string &url);

}  // namespace kern_rate::redis

#endif
