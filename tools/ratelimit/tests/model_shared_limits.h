// SPDX-License-Identifier: MIT
// For tests of how the filter uses shared limits: the filter's and the fuzzer's.
#pragma once

#include "fake_io.h"

#include "shared_limits.h"
#include "time_units.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Shared limits as a plain model: each key's window or interval in real
// microseconds at the filter's last reading, by the checks' rules (a window ends
// once the checks, one second a span, read a second later), every ask
// seen.  Readings start past the first second, so no stamp is zero.
class ModelSharedLimits : public ratelimit::SharedLimits {
public:
	explicit ModelSharedLimits(FakeIo &io, int fail_every = 0)
	    : io_(io), fail_every_(fail_every)
	{
	}
	bool decide(const std::vector<Ask> &asks, std::vector<long> *passed) override
	{
		calls.push_back(asks);
		if (fail_every_ > 0 && calls.size() % static_cast<size_t>(fail_every_) == 0) {
			passed->assign(asks.size(), -1);
			return false;
		}
		const int64_t now = io_.last_reading();  // the filter's, as it ticked
		passed->clear();
		for (const Ask &a : asks) {
			State &s = keys_[a.key];
			if (a.interval) {
				const bool first = s.end == 0 || now - s.end >= a.limit;
				if (first)
					s.end = now;
				passed->push_back(!first ? 0 : a.limit == 0 ? a.count : 1);
				continue;
			}
			if (s.end == 0 || now >= s.end) {
				// The first real reading at which the checks read a second on.
				const int64_t check = static_cast<int64_t>(
				    static_cast<__int128>(now) * 1000000 / a.span);
				s.end = static_cast<int64_t>(
				    (static_cast<__int128>(check + 1000000) * a.span + 999999) /
				    1000000);
				s.calls = 0;
			}
			passed->push_back(a.limit < 0
			                      ? a.count
			                      : std::clamp<long>(a.limit - s.calls, 0, a.count));
			s.calls += a.count;
		}
		return true;
	}
	std::vector<std::vector<Ask>> calls;

private:
	struct State {
		int64_t end = 0;  // a window's end, or the last pass
		long calls = 0;
	};
	FakeIo &io_;
	int fail_every_;
	std::map<std::string, State> keys_;
};
