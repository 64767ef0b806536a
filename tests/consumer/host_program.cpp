// SPDX-License-Identifier: MIT
// A C++ host program on the installed package: the limits of
// <kern_rate/limit.hpp> through the hosted clock, on paths that do not
// depend on how fast it runs.
#include <kern_rate/limit.hpp>

#include <chrono>
#include <cstdio>

// Nothing the module or the clock does can throw, and C++ callers know it.
static_assert(noexcept(oxelns_ratecheck(nullptr, nullptr)), "ratecheck is noexcept");
static_assert(noexcept(oxelns_ppsratecheck(nullptr, nullptr, 0)), "ppsratecheck is noexcept");
static_assert(noexcept(oxelns_getmicrouptime(nullptr)), "the clock is noexcept");

int main()
{
	using namespace std::chrono_literals;
	kern_rate::interval_limit daily(24h);
	kern_rate::per_second_limit none(0);
	int failures = 0;
	failures += !daily.allow();
	failures += daily.allow();
	failures += none.allow();
	failures += none.calls_in_window() != 1;
	kern_rate::window_limit two_a_day(2, 24h);
	failures += !two_a_day.allow();
	failures += !two_a_day.allow();
	failures += two_a_day.allow();

	std::printf("host_program: %s\n", failures ? "FAILED" : "ok");
	return failures;
}
