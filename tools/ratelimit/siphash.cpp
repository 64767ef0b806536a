// SPDX-License-Identifier: MIT
#include "siphash.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace ratelimit {

SipKey random_sip_key()
{
	SipKey key;
	if (getrandom(&key, sizeof key, 0) == static_cast<ssize_t>(sizeof key))
		return key;
	// No random source (a kernel before 3.17): what differs from run to run.
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return {static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32),
	        static_cast<uint64_t>(now.tv_sec) ^ reinterpret_cast<uintptr_t>(&key)};
}

}  // namespace ratelimit
