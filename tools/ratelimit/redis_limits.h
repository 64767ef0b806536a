// SPDX-License-Identifier: MIT
// The shared limits on a Redis server: every ratelimit that names the same
// server and prefix shares each key's limit.
#pragma once

#include "shared_limits.h"

#include <kern_rate/redis_limit.hpp>

namespace ratelimit {

class RedisLimits : public SharedLimits {
public:
	// Throws kern_rate::redis::bad_url for a URL that is not one.
	explicit RedisLimits(kern_rate::redis::settings settings);
	bool decide(const std::vector<Ask> &asks, std::vector<long> *passed) override;
	std::string why() const override { return server_.last_error(); }

private:
	kern_rate::redis::server server_;
	std::vector<kern_rate::redis::request> requests_;
};

}  // namespace ratelimit
