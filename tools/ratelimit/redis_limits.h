// SPDX-License-Identifier: MIT
// The shared limits on Redis servers: every ratelimit that names the same
// servers and prefix shares each key's limit.  With several servers, each
// key lives on one, chosen by rendezvous hashing of the server's URL and
// the key: the same choice on every host, and a server taken from the list
// moves only its own keys.
#pragma once

#include "shared_limits.h"

#include <kern_rate/redis_limit.hpp>

#include <memory>
#include <string>
#include <vector>

namespace ratelimit {

class RedisLimits : public SharedLimits {
public:
	// One server for each URL, with these settings but the URL; throws
	// kern_rate::redis::bad_url for a URL that is not one.
	RedisLimits(const std::vector<std::string> &urls,
	            const kern_rate::redis::settings &settings);
	bool decide(const std::vector<Ask> &asks, std::vector<long> *passed) override;
	std::string why() const override { return why_; }
	// The server a key lives on, by its place in the list.
	size_t server_of(std::string_view key) const;

private:
	std::vector<std::string> urls_;
	std::vector<std::unique_ptr<kern_rate::redis::server>> servers_;
	std::vector<std::vector<size_t>> shares_;  // each server's asks, by place
	std::vector<kern_rate::redis::request> requests_;
	std::vector<long> passed_;
	std::string why_;
};

}  // namespace ratelimit
