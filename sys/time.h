/* SPDX-License-Identifier: MIT */
/*
 * Time values of whole seconds and microseconds, and the rate checks built
 * on them.  A value is normalised when 0 <= tv_usec < 1000000; the
 * operations neither check nor enforce it.  Arithmetic wraps as two's
 * complement in each field's width, so no field value is undefined.
 */
#ifndef _SYS_TIME_H_
#define	_SYS_TIME_H_

#include <kern_rate/timeval_layout.h>
#include <sys/cdefs.h>
#include <sys/types.h>

struct timeval {
	time_t		tv_sec;		/* seconds */
	suseconds_t	tv_usec;	/* and microseconds */
};

/* Host code declares a twin of this record; both match one expectation. */
__static_assert(KERN_RATE_TIMEVAL_LAYOUT_HOLDS(struct timeval, time_t, suseconds_t),
    "struct timeval has the layout host code expects");

/*
 * a - b as the machine subtracts: modulo 2^64 (2^32), read back as signed.
 * The unsigned arithmetic cannot overflow, so no value is undefined.
 */
static __always_inline int64_t
__sub_wrap64(int64_t a, int64_t b)
{
	return (__kcast(int64_t, __kcast(uint64_t, a) - __kcast(uint64_t, b)));
}

static __always_inline int32_t
__sub_wrap32(int32_t a, int32_t b)
{
	return (__kcast(int32_t, __kcast(uint32_t, a) - __kcast(uint32_t, b)));
}

/*
 * a - b, borrowing from the seconds at most once: normalised when a and b
 * are, negative seconds with 0 <= tv_usec < 1000000 when b is later.
 */
static __always_inline struct timeval
timevalsub(struct timeval a, struct timeval b)
{
	struct timeval d;

	d.tv_sec = __sub_wrap64(a.tv_sec, b.tv_sec);
	d.tv_usec = __sub_wrap32(a.tv_usec, b.tv_usec);
	if (d.tv_usec < 0) {
		d.tv_sec = __sub_wrap64(d.tv_sec, 1);
		d.tv_usec += 1000000;
	}
	return (d);
}

/* a >= b, by signed seconds, then signed microseconds; not normalised first. */
static __always_inline int
timevalge(struct timeval a, struct timeval b)
{
	if (a.tv_sec == b.tv_sec)
		return (a.tv_usec >= b.tv_usec);
	return (a.tv_sec >= b.tv_sec);
}

/* Both fields are 0; tested in one go, as the fields' bits together. */
static __always_inline int
timevaliszero(struct timeval a)
{
	return ((__kcast(uint64_t, a.tv_sec) | __kcast(uint32_t, a.tv_usec)) == 0);
}

__BEGIN_DECLS
int	ratecheck(struct timeval *lasttime, const struct timeval *mininterval)
	    __kernel_symbol(ratecheck);
int	ppsratecheck(struct timeval *lasttime, int *curpps, int maxpps)
	    __kernel_symbol(ppsratecheck);
__END_DECLS

#endif /* !_SYS_TIME_H_ */
