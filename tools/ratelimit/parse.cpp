// SPDX-License-Identifier: MIT
#include "parse.h"

#include "time_units.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string_view>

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

// systemd.time(7)'s units, months and years aside (they are not whole days).
constexpr Unit kUnits[] = {
    {"us", 1},
    {"usec", 1},
    {"ms", 1000},
    {"msec", 1000},
    {"s", 1000000},
    {"sec", 1000000},
    {"second", 1000000},
    {"seconds", 1000000},
    {"m", 60000000},
    {"min", 60000000},
    {"minute", 60000000},
    {"minutes", 60000000},
    {"h", 3600000000},
    {"hr", 3600000000},
    {"hour", 3600000000},
    {"hours", 3600000000},
    {"d", 86400000000},
    {"day", 86400000000},
    {"days", 86400000000},
    {"w", 604800000000},
    {"week", 604800000000},
    {"weeks", 604800000000},
};

constexpr uint64_t kMaxMicros = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char *blanks_end(const char *p)
{
	while (is_blank(*p))
		++p;
	return p;
}

// One part of a span, a number and its unit ("1.5h", "30 s"), added to
// *micros; p moves past it.  A number without a unit is seconds, and only
// when it is the whole span.
SpanError parse_span_part(const char *&p, bool alone, uint64_t *micros)
{
	// The number: whole part and fraction as digits, no sign, no exponent.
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
	const char *unit_begin = blanks_end(p);
	const char *unit_end = unit_begin;
	while (*unit_end >= 'a' && *unit_end <= 'z')
		++unit_end;
	const std::string_view name(unit_begin, static_cast<size_t>(unit_end - unit_begin));
	uint64_t unit_micros = 0;
	if (name.empty() && alone && *unit_begin == '\0')
		unit_micros = 1000000;
	for (const Unit &u : kUnits)
		if (name == u.name)
			unit_micros = u.micros;
	if (unit_micros == 0)
		return SpanError::malformed;
	p = unit_end;
	// A part ends at the end, at a blank, or where the next one's number
	// starts: what is malformed is said before what is too fine.
	if (*p != '\0' && !is_blank(*p) && !is_digit(*p) && *p != '.')
		return SpanError::malformed;

	uint64_t whole = 0;
	if (whole_begin < whole_end && !parse_digits(whole_begin, kMaxMicros, &whole))
		return SpanError::too_large;
	if (whole > kMaxMicros / unit_micros)
		return SpanError::too_large;
	uint64_t part = whole * unit_micros;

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
	const uint64_t g = std::gcd(unit_micros, scale);
	const uint64_t unit_part = unit_micros / g, scale_part = scale / g;
	if (digits % scale_part != 0)
		return SpanError::too_fine;
	const uint64_t units = digits / scale_part;
	if (units != 0 && unit_part > (kMaxMicros - part) / units)
		return SpanError::too_large;
	part += units * unit_part;
	if (part > kMaxMicros - *micros)
		return SpanError::too_large;
	*micros += part;
	return SpanError::none;
}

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
	const char *p = blanks_end(text);
	// A sign is no part of a span; a minus before one is called negative,
	// but -0 is no span at all.
	if (*p == '-') {
		oxelns_timeval rest;
		return parse_span(p + 1, &rest) == SpanError::none && to_micros(rest) != 0
		           ? SpanError::negative
		           : SpanError::malformed;
	}
	if (*p == '\0')
		return SpanError::malformed;
	// Whole microseconds, at most 2^63 - 1 of them (no interval needs
	// 290,000 years).
	uint64_t micros = 0;
	for (bool alone = true; *p != '\0'; alone = false) {
		const SpanError error = parse_span_part(p, alone, &micros);
		if (error != SpanError::none)
			return error;
		p = blanks_end(p);
	}
	*span = timeval_of_micros(static_cast<int64_t>(micros));
	return SpanError::none;
}

bool is_unit_alone(const char *text)
{
	const char *p = blanks_end(text);
	if (*p < 'a' || *p > 'z')
		return false;
	oxelns_timeval span;
	return parse_span((std::string("1") + p).c_str(), &span) == SpanError::none;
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

bool parse_member_path(const char *text, std::vector<std::string> *names)
{
	std::vector<std::string> parsed;
	const char *p = text;
	const auto is_name_start = [](char c) {
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
	};
	while (*p == '.') {
		++p;
		std::string name;
		if (*p == '"') {
			for (++p; *p != '"'; ++p) {
				if (*p == '\0')
					return false;
				if (*p == '\\' && *++p != '"' && *p != '\\')
					return false;
				name += *p;
			}
			++p;
		} else {
			if (!is_name_start(*p))
				return false;
			while (is_name_start(*p) || is_digit(*p))
				name += *p++;
		}
		parsed.push_back(name);
	}
	if (*p != '\0' || parsed.empty())
		return false;
	*names = parsed;
	return true;
}

bool split_member_pattern(const char *text, std::string *path, std::string *pattern)
{
	bool quoted = false;
	for (const char *p = text; *p != '\0'; ++p) {
		if (quoted && *p == '\\' && p[1] != '\0') {
			++p;  // an escaped quote or backslash stays in the name
		} else if (*p == '"') {
			quoted = !quoted;
		} else if (*p == '=' && !quoted) {
			path->assign(text, static_cast<size_t>(p - text));
			pattern->assign(p + 1);
			return true;
		}
	}
	return false;
}

}  // namespace ratelimit
