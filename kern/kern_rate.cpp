/* SPDX-License-Identifier: MIT */
/*
 * Rate limits on records the caller owns.  The module keeps nothing between
 * calls, takes no lock and reads the clock exactly once per call, first.
 * Calls on one record must be serialised by its owner.
 */
#include <sys/time.h>
#include <sys/timevar.h>

/*
 * Stores a fresh reading field by field: the clock has just written *tv in
 * two pieces, and one wide load of it would stall on store forwarding.
 */
static __always_inline void
stamp(struct timeval *lasttime, const struct timeval *tv)
{
	lasttime->tv_sec = tv->tv_sec;
	lasttime->tv_usec = tv->tv_usec;
}

/*
 * ratecheck - may an event go ahead, at most once per *mininterval?
 * @lasttime:    stamp of the last event let through; zero before the first.
 * @mininterval: least time between two events let through; never written.
 *
 * Returns 1 when the stamp is zero or at least *mininterval has passed since
 * it (inclusive); *lasttime then holds this call's reading.  Returns 0 and
 * writes nothing otherwise.  A reading earlier than the stamp gives a
 * negative difference, which passes only a lower interval still.
 */
int
ratecheck(struct timeval *lasttime, const struct timeval *mininterval)
{
	struct timeval tv, delta;

	getmicrouptime(&tv);
	delta = timevalsub(tv, *lasttime);
	if (timevaliszero(*lasttime) || timevalge(delta, *mininterval)) {
		stamp(lasttime, &tv);
		return (1);
	}
	return (0);
}

/*
 * ppsratecheck - may an event go ahead, at most maxpps per one-second window?
 * @lasttime: start of the current window; zero before the first.
 * @curpps:   calls counted in the current window, held back ones included.
 * @maxpps:   allowance per window; negative for no limit, 0 for none.
 *
 * A call opens a new window when the stamp is zero or at least one whole
 * second old: *lasttime becomes this call's reading and *curpps 0.  Windows
 * are fixed, and a reading earlier than the stamp never opens one.  Returns
 * 1 when maxpps is negative or the count found (after any new window) is
 * below maxpps, else 0.  Every call then raises *curpps by one, except that
 * it stops at INT_MAX rather than wrap.  Within a window *lasttime is not
 * written; *curpps is written on every call.
 */
int
ppsratecheck(struct timeval *lasttime, int *curpps, int maxpps)
{
	struct timeval tv, delta;
	int count, pass;

	getmicrouptime(&tv);
	delta = timevalsub(tv, *lasttime);
	count = *curpps;
	if (timevaliszero(*lasttime) || delta.tv_sec >= 1) {
		stamp(lasttime, &tv);
		count = 0;
	}
	pass = maxpps < 0 || count < maxpps;
	if (count != __INT_MAX__)
		count++;
	*curpps = count;
	return (pass);
}
