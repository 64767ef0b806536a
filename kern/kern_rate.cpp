/*
 * Rate limits on records the caller owns.  The module keeps nothing between
 * calls, takes no lock and reads the clock exactly once per call, first.
 * Calls on one record must be serialised by its owner.
 */
#include <sys/time.h>
#include <sys/timevar.h>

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
	if (timevalge(delta, *mininterval) || timevaliszero(*lasttime)) {
		*lasttime = tv;
		return (1);
	}
	return (0);
}
