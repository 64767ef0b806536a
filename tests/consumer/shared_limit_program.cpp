// SPDX-License-Identifier: MIT
// A C++ host program on the installed package: limits shared by threads,
// built with no flag beyond what the package gives, on paths that do not
// depend on how fast it runs.
#include <kern_rate/shared_limit.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

// A global, set up before main.
kern_rate::shared_interval_limit daily(std::chrono::hours(24));

int main()
{
	kern_rate::shared_per_second_limit none(0);
	kern_rate::shared_window_limit ten_a_day(10, std::chrono::hours(24));
	std::atomic<int> passed{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&] {
			for (int i = 0; i < 1000; ++i)
				passed += daily.allow() + none.allow() + ten_a_day.allow();
		});
	for (std::thread &thread : threads)
		thread.join();
	// One pass in a day, ten of the other, none ever; every call of the second counted, unless
	// a window of a second ended while the threads ran.
	const int counted = none.calls_in_window();
	const bool ok =
	    passed == 11 && ten_a_day.calls_in_window() == 4000 && counted >= 1 && counted <= 4000;
	std::printf("shared_limit_program: %s\n", ok ? "ok" : "FAILED");
	return ok ? 0 : 1;
}
