// SPDX-License-Identifier: MIT
#include "reference_model.h"

#include "wide_int.h"

#include <cstdint>

namespace model {

namespace {

#ifdef __SIZEOF_INT128__
using wide = __int128;
#else
using wide = Int128;
#endif
// Typed as wide so that products and remainders with it are worked out in 128 bits; 64-bit seconds
// times a million would overflow int64_t.
constexpr wide kMicros = 1000000;

bool normalised(oxelns_timeval t) { return t.tv_usec >= 0 && t.tv_usec < kMicros; }

wide micros(oxelns_timeval t) { return wide{t.tv_sec} * kMicros + t.tv_usec; }

// The low 64 or 32 bits of a wide value, read as signed.
int64_t wrap64(wide v) { return static_cast<int64_t>(static_cast<uint64_t>(v)); }
int32_t wrap32(wide v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

oxelns_timeval sub(oxelns_timeval a, oxelns_timeval b)
{
	if (normalised(a) && normalised(b)) {
		// Floor division puts the remainder in [0, 1000000).
		const wide d = micros(a) - micros(b);
		// Division truncates toward zero, so a negative remainder needs the step below: {1, 0}
		// minus {1, 1} gives d = -1, sec 0, usec -1, and ends as {-1, 999999}.
		wide sec = d / kMicros;
		wide usec = d % kMicros;
		if (usec < 0) {
			usec += kMicros;
			sec -= 1;
		}
		return {wrap64(sec), static_cast<int32_t>(usec)};
	}
	// One borrow at most, nothing carried the other way.
	wide sec = wide{a.tv_sec} - b.tv_sec;
	// An oversized field stays as it is: 1500000 minus 0 remains 1500000.
	int32_t usec = wrap32(wide{a.tv_usec} - b.tv_usec);
	if (usec < 0) {
		sec -= 1;
		usec = static_cast<int32_t>(usec + kMicros);
	}
	return {wrap64(sec), usec};
}

bool ge(oxelns_timeval a, oxelns_timeval b)
{
	if (normalised(a) && normalised(b))
		return micros(a) >= micros(b);
	if (a.tv_sec != b.tv_sec)
		return a.tv_sec > b.tv_sec;
	return a.tv_usec >= b.tv_usec;
}

bool iszero(oxelns_timeval a) { return a.tv_sec == 0 && a.tv_usec == 0; }

int ratecheck(oxelns_timeval *lasttime, const oxelns_timeval *mininterval, oxelns_timeval reading)
{
	// A zero stamp passes before the interval is looked at, whatever its value.
	if (!iszero(*lasttime) && !ge(sub(reading, *lasttime), *mininterval))
		return 0;
	*lasttime = reading;
	return 1;
}

int ppsratecheck(oxelns_timeval *lasttime, int *curpps, int maxpps, oxelns_timeval reading)
{
	// Held in 64 bits so that adding 1 to INT32_MAX can be clamped below instead of overflowing.
	int64_t count = *curpps;
	// Whole seconds are enough: 0.999999 s gives tv_sec 0, and an earlier reading gives a negative
	// one.
	if (iszero(*lasttime) || sub(reading, *lasttime).tv_sec >= 1) {
		*lasttime = reading;
		count = 0;
	}
	// Decided on the count before this call is added, so maxpps 3 passes counts 0, 1 and 2. Held
	// calls are counted too.
	const bool pass = maxpps < 0 || count < maxpps;
	count += 1;
	if (count > INT32_MAX)
		count = INT32_MAX;
	*curpps = static_cast<int>(count);
	return pass ? 1 : 0;
}

}  // namespace model
