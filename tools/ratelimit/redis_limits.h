// SPDX-License-Identifier: MIT
// The shared limits on Redis servers: every ratelimit that names the same
// servers and prefix shares each key's limit; with several servers, each
// key lives on one, placed as the library places it.
#pragma once

#include "shared_limits.h"

#include <kern_rate/redis_limit.hpp>

#include <string>
#include <vector>

namespace ratelimit {

class RedisLimits : public SharedLimits {
public:
	// Throws kern_rate::redis::bad_url for a URL that is not one.
	RedisLimits(const std::vector<std::string> &urls,
	            const kern_rate::redis::settings &settings);
	bool decide(const std::vector<Ask> &asks, std::vector<long> *passed) override;
	std::string why() const override { return why_; }

private:
	kern_rate::redis::shards servers_;
	std::vector<kern_rate::redis::request> requests_;
	std::string why_;
};

}  // namespace ratelimit
