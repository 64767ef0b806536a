// SPDX-License-Identifier: MIT
// Keys spread over several servers by rendezvous hashing.
#include <kern_rate/redis_limit.hpp>

#include <algorithm>
#include <cstdint>

namespace kern_rate::redis {

namespace {

// A key's score on a server: FNV-1a over the URL, a zero byte and the key,
// then mixed (splitmix64's finaliser) so that every bit counts.  Fixed, so
// that every process and host scores alike; not keyed, so keys made to meet
// on one server can: a burden on that server, not a wrong decision.
std::uint64_t score(std::string_view url, std::string_view key)
{
	std::uint64_t h = 0xcbf29ce484222325ULL;
	const auto add = [&h](unsigned char byte) {
		h ^= byte;
		h *= 0x100000001b3ULL;
	};
	for (const char c : url)
		add(static_cast<unsigned char>(c));
	add(0);
	for (const char c : key)
		add(static_cast<unsigned char>(c));
	h ^= h >> 30;
	h *= 0xbf58476d1ce4e5b9ULL;
	h ^= h >> 27;
	h *= 0x94d049bb133111ebULL;
	return h ^ (h >> 31);
}

}  // namespace

shards::shards(const std::vector<std::string> &urls, const settings &common) : urls_(urls)
{
	if (urls.empty())
		throw std::invalid_argument("kern_rate: shards need at least one server");
	for (const std::string &url : urls) {
		settings one = common;
		one.url = url;
		servers_.push_back(std::make_unique<server>(std::move(one)));
	}
}

std::size_t shards::place_of(std::string_view key) const
{
	if (urls_.size() == 1)
		return 0;
	std::size_t best = 0;
	std::uint64_t best_score = 0;
	for (std::size_t i = 0; i < urls_.size(); ++i) {
		const std::uint64_t s = score(urls_[i], key);
		if (i == 0 || s > best_score) {
			best = i;
			best_score = s;
		}
	}
	return best;
}

bool shards::decide(const request *requests, std::size_t n, long *passed)
{
	if (servers_.size() == 1) {
		if (servers_.front()->decide(requests, n, passed))
			return true;
		std::fill(passed, passed + n, -1);
		return false;
	}
	std::vector<std::vector<std::size_t>> share(servers_.size());
	for (std::size_t i = 0; i < n; ++i)
		share[place_of(requests[i].key)].push_back(i);
	bool all = true;
	std::vector<request> some;
	std::vector<long> answers;
	for (std::size_t s = 0; s < servers_.size(); ++s) {
		if (share[s].empty())
			continue;
		some.clear();
		for (const std::size_t i : share[s])
			some.push_back(requests[i]);
		answers.assign(some.size(), -1);
		const bool answered = servers_[s]->decide(some.data(), some.size(), answers.data());
		all = all && answered;
		for (std::size_t j = 0; j < share[s].size(); ++j)
			passed[share[s][j]] = answered ? answers[j] : -1;
	}
	return all;
}

}  // namespace kern_rate::redis
