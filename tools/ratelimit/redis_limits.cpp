// SPDX-License-Identifier: MIT
#include "redis_limits.h"

#include "siphash.h"

namespace ratelimit {

namespace {

// Every host must choose alike: a fixed key, not the process's own.
constexpr SipKey kPlacement = {0x6b65726e5f726174ULL, 0x652d7265646973ULL};

}  // namespace

RedisLimits::RedisLimits(const std::vector<std::string> &urls,
                         const kern_rate::redis::settings &settings)
    : urls_(urls), shares_(urls.size())
{
	for (const std::string &url : urls) {
		kern_rate::redis::settings one = settings;
		one.url = url;
		servers_.push_back(std::make_unique<kern_rate::redis::server>(std::move(one)));
	}
}

// The server whose hash with the key is largest.
size_t RedisLimits::server_of(std::string_view key) const
{
	if (urls_.size() == 1)
		return 0;
	size_t best = 0;
	uint64_t best_score = 0;
	std::string named;
	for (size_t i = 0; i < urls_.size(); ++i) {
		named.assign(urls_[i]).push_back('\0');
		named.append(key);
		const uint64_t score =
		    siphash<1, 3, false>(kPlacement, named.data(), named.size()).lo;
		if (i == 0 || score > best_score) {
			best = i;
			best_score = score;
		}
	}
	return best;
}

bool RedisLimits::decide(const std::vector<Ask> &asks, std::vector<long> *passed)
{
	for (std::vector<size_t> &share : shares_)
		share.clear();
	for (size_t i = 0; i < asks.size(); ++i)
		shares_[server_of(asks[i].key)].push_back(i);
	passed->assign(asks.size(), -1);
	bool all = true;
	// One round trip to each server that holds a key of the block.
	for (size_t s = 0; s < servers_.size(); ++s) {
		const std::vector<size_t> &share = shares_[s];
		if (share.empty())
			continue;
		requests_.resize(share.size());
		for (size_t j = 0; j < share.size(); ++j) {
			const Ask &a = asks[share[j]];
			requests_[j] = {a.key, a.interval, a.limit, a.span, a.count};
		}
		passed_.resize(share.size());
		if (!servers_[s]->decide(requests_.data(), requests_.size(), passed_.data())) {
			all = false;
			why_ = servers_.size() > 1 ? urls_[s] + ": " + servers_[s]->last_error()
			                           : servers_[s]->last_error();
			continue;
		}
		for (size_t j = 0; j < share.size(); ++j)
			(*passed)[share[j]] = passed_[j];
	}
	return all;
}

}  // namespace ratelimit
