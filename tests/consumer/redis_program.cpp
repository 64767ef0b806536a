// SPDX-License-Identifier: MIT
// A C++ host program on the installed package: a limit a fleet shares, on a
// server that is not there, so that the fallback decides at once.
#include <kern_rate/redis_limit.hpp>

#include <chrono>
#include <cstdio>

int main()
{
	kern_rate::redis::settings settings;
	settings.url = "unix:/nonexistent/redis.sock";
	settings.fallback = kern_rate::redis::fallback::hold_all;
	kern_rate::redis::server fleet(settings);
	kern_rate::redis::window_limit limit(fleet, "consumer", 10, std::chrono::seconds(1));
	const long passed = limit.allow(5);
	if (passed != 0 || fleet.counts().fell_back != 5) {
		std::fprintf(stderr, "redis_program: %ld passed, %llu fell back\n", passed,
		             static_cast<unsigned long long>(fleet.counts().fell_back));
		return 1;
	}
	try {
		settings.url = "http://nowhere";
		kern_rate::redis::server refused(settings);
		return 1;
	} catch (const kern_rate::redis::bad_url &) {
	}
	return 0;
}
