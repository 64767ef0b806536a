// SPDX-License-Identifier: MIT
#include "redis_limits.h"

namespace ratelimit {

// Turns a batch of asks into requests for the Redis servers and, when that fails, keeps for why()
// the error of the server behind the first undecided ask.
RedisLimits::RedisLimits(const std::vector<std::string> &urls,
                         const kern_rate::redis::settings &settings)
    : servers_(urls, settings)
{
}

bool RedisLimits::decide(const std::vector<Ask> &asks, std::vector<long> *passed)
{
	requests_.resize(asks.size());
	for (size_t i = 0; i < asks.size(); ++i) {
		const Ask &a = asks[i];
		requests_[i] = {a.key, a.interval, a.limit, a.span, a.count};
	}
	// Each slot starts at -1, so after a failure one still negative marks an ask without an
	// answer.
	passed->assign(asks.size(), -1);
	if (servers_.decide(requests_.data(), requests_.size(), passed->data()))
		return true;
	// Why, from the first server that did not answer.
	for (size_t i = 0; i < asks.size(); ++i)
		if ((*passed)[i] < 0) {
			const size_t place = servers_.place_of(asks[i].key);
			const std::string error = servers_.at(place).last_error();
			why_ = servers_.size() > 1 ? servers_.url(place) + ": " + error : error;
			break;
		}
	return false;
}

}  // namespace ratelimit
