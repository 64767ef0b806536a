// SPDX-License-Identifier: MIT
// The limits: the server's answer, or the fallback's when it has none.
#include <kern_rate/redis_limit.hpp>

namespace kern_rate::redis {

namespace {

// What the fallback decides for count calls; local_allow() asks the local
// limit once per call.
template <class Local>
long fall_back(fallback policy, long count, std::mutex &lock, Local &local)
{
	switch (policy) {
	case fallback::pass_all:
		return count;
	case fallback::hold_all:
		return 0;
	case fallback::local:
		break;
	}
	std::lock_guard<std::mutex> hold(lock);
	long passed = 0;
	for (long i = 0; i < count; ++i)
		passed += local.allow() ? 1 : 0;
	return passed;
}

}  // namespace

template <class Local>
long detail::limit_on<Local>::allow(long count)
{
	if (count <= 0)
		return 0;
	request calls = request_;  // the limit may be shared by threads
	calls.count = count;
	long passed = 0;
	return server_.decide(&calls, 1, &passed)
	           ? passed
	           : fall_back(server_.configured().fallback, count, local_lock_, local_);
}

template class detail::limit_on<kern_rate::window_limit>;
template class detail::limit_on<kern_rate::interval_limit>;

namespace testing {

namespace {

long at(server &on, request r, std::int64_t reading)
{
	long passed = 0;
	return detail::decide(on, &r, 1, &reading, &passed) ? passed : -1;
}

}  // namespace

long window_at(server &on, const std::string &key, int allowance, std::int64_t span_micros,
               long count, std::int64_t reading_micros)
{
	return at(on, {key, false, allowance, span_micros, count}, reading_micros);
}

long interval_at(server &on, const std::string &key, std::int64_t interval_micros, long count,
                 std::int64_t reading_micros)
{
	return at(on, {key, true, interval_micros, 0, count}, reading_micros);
}

}  // namespace testing

}  // namespace kern_rate::redis
