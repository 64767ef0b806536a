// SPDX-License-Identifier: MIT
// Kernel-side: exposes the header-only time operations to host tests, which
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

__END_DECLS
