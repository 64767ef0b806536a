/* SPDX-License-Identifier: MIT */
// What a C++ user would write by hand instead of the module: a token bucket
// over steady_clock, shared safely behind a mutex.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

class TokenBucket {
public:
	TokenBucket(double per_second, double burst)
	    : per_second_(per_second), burst_(burst), tokens_(burst),
	      last_(std::chrono::steady_clock::now())
	{
	}

	bool allow()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		const auto now = std::chrono::steady_clock::now();
		const std::chrono::duration<double> elapsed = now - last_;
		last_ = now;
		tokens_ = std::min(burst_, tokens_ + elapsed.count() * per_second_);
		if (tokens_ < 1.0)
			return false;
		tokens_ -= 1.0;
		return true;
	}

private:
	std::mutex mutex_;
	const double per_second_;
	const double burst_;
	double tokens_;
	std::chrono::steady_clock::time_point last_;
};
