// SPDX-License-Identifier: MIT
#include "redis_limits.h"

namespace ratelimit {

RedisLimits::RedisLimits(kern_rate::redis::settings settings) : server_(std::move(settings)) {}

bool RedisLimits::decide(const std::vector<Ask> &asks, std::vector<long> *passed)
{
	requests_.resize(asks.size());
	for (size_t i = 0; i < asks.size(); ++i) {
		const Ask &a = asks[i];
		requests_[i] = {a.key, a.interval, a.limit, a.span, a.count};
	}
	passed->assign(asks.size(), 0);
	return server_.decide(requests_.data(), requests_.size(), passed->data());
}

}  // namespace ratelimit
