// SPDX-License-Identifier: MIT
#include "options.h"

#include <cstdint>
#include <limits>

namespace ratelimit {

namespace {

// Turns text into a count or a seconds and microseconds pair using integers alone; both parsers
// share one digit reader, demand the whole string and store a result only on success.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits into *value; false if there are none or it overflows.
bool parse_digits(const char *&p, int64_t limit, int64_t *value)
{
	if (!is_digit(*p))
		return false;
	int64_t v = 0;
	for (; is_digit(*p); ++p) {
		const int digit = *p - '0';
		// Tested before multiplying, so v cannot overflow: with limit 2147483647 and v at
		// 214748364, a 7 passes and an 8 is refused.
		if (v > (limit - digit) / 10)
			return false;
		v = v * 10 + digit;
	}
	*value = v;
	return true;
}

}  // namespace

bool parse_count(const char *text, int *count)
{
	int64_t value;
	if (!parse_digits(text, std::numeric_limits<int>::max(), &value) || *text != '\0')
		return false;
	*count = static_cast<int>(value);
	return true;
}

bool parse_seconds(const char *text, oxelns_timeval *interval)
{
	int64_t seconds = 0;
	const char *p = text;
	const bool whole = is_digit(*p);
	if (whole && !parse_digits(p, std::numeric_limits<int64_t>::max(), &seconds))
		return false;
	int32_t micros = 0;
	if (*p == '.') {
		++p;
		int places = 0;
		for (; is_digit(*p); ++p, ++places) {
			// A seventh place is refused even when it is 0.
			if (places == 6)
				return false;
			micros = micros * 10 + (*p - '0');
		}
		// "2." passes, "." alone does not.
		if (places == 0 && !whole)
			return false;
		// Pads to six places: ".5" leaves micros at 5, and five more zeros make it 500000.
		for (; places < 6; ++places)
			micros *= 10;
	} else if (!whole) {
		return false;
	}
	if (*p != '\0')
		return false;
	*interval = {seconds, micros};
	return true;
}

}  // namespace ratelimit
