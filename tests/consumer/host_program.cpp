// A C++ host program on the installed package: both checks through the
// hosted clock, on paths that do not depend on how fast it runs.
#include <kern_rate/kern_rate.h>

#include <cstdio>

// Nothing the module or the clock does can throw, and C++ callers know it.
static_assert(noexcept(oxelns_ratecheck(nullptr, nullptr)), "ratecheck is noexcept");
static_assert(noexcept(oxelns_ppsratecheck(nullptr, nullptr, 0)), "ppsratecheck is noexcept");
static_assert(noexcept(oxelns_getmicrouptime(nullptr)), "the clock is noexcept");

int main()
{
	oxelns_timeval last = {0, 0};
	const oxelns_timeval day = {86400, 0};
	int failures = 0;
	failures += oxelns_ratecheck(&last, &day) != 1;
	failures += oxelns_ratecheck(&last, &day) != 0;

	oxelns_timeval window = {0, 0};
	int calls = 0;
	failures += oxelns_ppsratecheck(&window, &calls, -1) != 1;
	failures += oxelns_ppsratecheck(&window, &calls, 0) != 0;
	failures += calls < 1;

	std::printf("host_program: %s\n", failures ? "FAILED" : "ok");
	return failures;
}
