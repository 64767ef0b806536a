// SPDX-License-Identifier: MIT
// Kernel-side C++ on the installed package, beside the compiler's own
// freestanding headers: both checks through a clock it defines itself.
#include <cstddef>
#include <cstdint>

#include <sys/time.h>
#include <sys/timevar.h>

namespace {
struct timeval now;
}  // namespace

void getmicrouptime(struct timeval *tv) { *tv = now; }

// Freestanding, main is an ordinary function: C linkage keeps it the entry point.
extern "C" int main()
{
	static_assert(sizeof(std::int64_t) == sizeof(time_t),
	              "the compiler's types beside the kernel's");
	struct timeval last = {0, 0};
	const struct timeval interval = {1, 0};
	struct timeval window = {0, 0};
	int calls = 0;
	std::size_t failures = 0;

	now = {10, 0};
	failures += ratecheck(&last, &interval) != 1;
	failures += ppsratecheck(&window, &calls, 1) != 1;
	now = {10, 999999};
	failures += ratecheck(&last, &interval) != 0;
	failures += ppsratecheck(&window, &calls, 1) != 0;
	failures += calls != 2;
	return failures == 0 ? 0 : 1;
}
