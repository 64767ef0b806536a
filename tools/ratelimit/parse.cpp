// SPDX-License-Identifier: MIT
#include "parse.h"

#include "time_units.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

namespace ratelimit {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char *digits_end(const char *p)
{
	while (is_digit(*p))
		++p;
	return p;
}

// Reads a run of digits into *value; false if there are none or it is
// above limit.
bool parse_digits(const char *&p, uint64_t limit, uint64_t *value)
{
	const char *const end = digits_end(p);
	uint64_t v = 0;
	if (end == p || std::from_chars(p, end, v).ec != std::errc() || v > limit)
		return false;
	p = end;
	*value = v;
	return true;
}

struct Unit {
	const char *name;
	uint64_t micros;
};

constexpr Unit kUnits[] = {
    {"us", 1},         {"ms", 1000},    {"s", 1000000},    {"", 1000000},
    {"min", 60000000}, {"m", 60000000}, {"h", 3600000000}, {"d", 86400000000},
};

}  // namespace

bool parse_count(const char *text, int *count)
{
	uint64_t value;
	if (!parse_digits(text, static_cast<uint64_t>(std::numeric_limits<int>::max()), &value) ||
	    *text != '\0')
		return false;
	*count = static_cast<int>(value);
	return true;
}

SpanError parse_span(const char *text, oxelns_timeval *span)
{
	if (*text == '-')
		return SpanError::negative;
	// The number: whole part and fraction as digits, no sign, no exponent.
	const char *p = text;
	const char *whole_begin = p;
	p = digits_end(p);
	const char *whole_end = p;
	const char *fraction_begin = p, *fraction_end = p;
	if (*p == '.') {
		fraction_begin = ++p;
		p = digits_end(p);
		fraction_end = p;
	}
	if (whole_begin == whole_end && fraction_begin == fraction_end)
		return SpanError::malformed;
	const Unit *unit = nullptr;
	for (const Unit &u : kUnits)
		if (std::strcmp(p, u.name) == 0) {
			unit = &u;
			break;
		}
	if (unit == nullptr)
		return SpanError::malformed;

	// Whole microseconds, at most 2^63 - 1 of them (2^63 seconds would not
	// fit them, and no interval needs 290,000 years).
	const uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
	uint64_t whole = 0;
	if (whole_begin < whole_end && !parse_digits(whole_begin, kMax, &whole))
		return SpanError::too_large;
	if (whole > kMax / unit->micros)
		return SpanError::too_large;
	uint64_t micros = whole * unit->micros;

	// The fraction is digits / 10^n of a unit, and must come to whole
	// microseconds: 10^n / g must divide the digits, g = gcd(unit, 10^n).
	while (fraction_end > fraction_begin && fraction_end[-1] == '0')
		--fraction_end;
	if (fraction_end - fraction_begin > 19)
		return SpanError::too_fine;  // no unit has that many factors of 2 and 5
	uint64_t digits = 0, scale = 1;
	if (fraction_begin < fraction_end)
		std::from_chars(fraction_begin, fraction_end, digits);
	for (const char *d = fraction_begin; d < fraction_end; ++d)
		scale *= 10;
	const uint64_t g = std::gcd(unit->micros, scale);
	const uint64_t unit_part = unit->micros / g, scale_part = scale / g;
	if (digits % scale_part != 0)
		return SpanError::too_fine;
	const uint64_t units = digits / scale_part;
	if (units != 0 && (unit_part > (kMax - micros) / units))
		return SpanError::too_large;
	micros += units * unit_part;

	*span = timeval_of_micros(static_cast<int64_t>(micros));
	return SpanError::none;
}

bool parse_fields(const char *text, std::vector<FieldRange> *fields)
{
	std::vector<FieldRange> parsed;
	const char *p = text;
	const uint64_t kMaxField = 1u << 20;
	for (;;) {
		uint64_t first = 0, last = 0;
		if (!parse_digits(p, kMaxField, &first) || first == 0)
			return false;
		last = first;
		if (*p == '-') {
			++p;
			last = 0;
			if (is_digit(*p) && (!parse_digits(p, kMaxField, &last) || last < first))
				return false;
		}
		parsed.push_back({static_cast<size_t>(first), static_cast<size_t>(last)});
		if (*p == '\0')
			break;
		if (*p++ != ',')
			return false;
	}
	*fields = parsed;
	return true;
}

}  // namespace ratelimit
