// SPDX-License-Identifier: MIT
// Kernel-side, in the C subset of C++ (a kernel compiles it as C too):
// exposes the header-only time operations to host tests, which
// see them through tests/support/timeval_probe.h over the host's twin record.
#include <sys/time.h>

__BEGIN_DECLS

void
probe_timevalsub(const struct timeval *a, const struct timeval *b,
    struct timeval *difference)
{
	*difference = timevalsub(*a, *b);
}

int
probe_timevalge(const struct timeval *a, const struct timeval *b)
{
	return (timevalge(*a, *b));
}

int
probe_timevaliszero(const struct timeval *a)
{
	return (timevaliszero(*a));
}

/* The kernel record as this target lays it out: size, alignment, offsets. */
void
probe_timeval_layout(int layout[4])
{
	layout[0] = __kcast(int, sizeof(struct timeval));
	layout[1] = __kcast(int, KERN_RATE_ALIGNOF(struct timeval));
	layout[2] = __kcast(int, __builtin_offsetof(struct timeval, tv_sec));
	layout[3] = __kcast(int, __builtin_offsetof(struct timeval, tv_usec));
}

__END_DECLS
