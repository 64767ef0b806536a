// SPDX-License-Identifier: MIT
// Limits that other processes share, decided elsewhere a block at a time:
// the seam between the filter and the server that holds them, which tests
// replace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ratelimit {

// What the lines get when the shared limits cannot be reached: the local
// limit's decision, or all of them passed, or all held.
enum class SharedFallback { local, pass, hold };

class SharedLimits {
public:
	// count lines of one key at one reading, under its limit: a window of
	// `limit` lines a span (microseconds), or an interval of `limit`.
	struct Ask {
		std::string key;
		bool interval = false;
		int64_t limit = 0;
		int64_t span = 1000000;
		long count = 0;
	};
	virtual ~SharedLimits() = default;
	// Decides every ask together: how many of each one's lines pass (its
	// first ones) in passed, or -1 for an ask whose limit cannot be
	// reached, whose lines then go by the fallback.  False when any could
	// not be.
	virtual bool decide(const std::vector<Ask> &asks, std::vector<long> *passed) = 0;
	// Why the last decide() could not reach the limits.
	virtual std::string why() const { return ""; }
};

}  // namespace ratelimit
