// SPDX-License-Identifier: MIT
// libFuzzer target: counts, spans and field lists, each parsed by the tool
// and by a plain reference that does the arithmetic exactly in 128 bits;
// the two must agree on every text, value and reason.
#include "parse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ratelimit;

// Aborting is how a mismatch reaches libFuzzer, which takes it as a crash and saves the input. The
// text is printed first, since nothing runs after the abort.
[[noreturn]] void fail(const char *what, const std::string &text)
{
	std::fprintf(stderr, "parse_fuzzer: %s on '%s'\n", what, text.c_str());
	std::abort();
}

// An empty string is false here, so a caller that allows an empty piece, such as the whole part of
// ".5", must test for that itself. Signs and blanks are refused too.
bool all_digits(const std::string &s)
{
	if (s.empty())
		return false;
	for (const char c : s)
		if (c < '0' || c > '9')
			return false;
	return true;
}

// The value of a run of digits, or -1 once it passes limit.
__int128 digits_value(const std::string &s, __int128 limit)
{
	// The limit is tested after every digit, so v stays below ten times the limit plus ten and
	// cannot overflow however long the run is. Leading zeros cost nothing: "007" gives 7. The
	// caller must have checked that s holds only digits.
	__int128 v = 0;
	for (const char c : s) {
		v = v * 10 + (c - '0');
		if (v > limit)
			return -1;
	}
	return v;
}

bool reference_count(const std::string &text, int *count)
{
	if (!all_digits(text))
		return false;
	// The limit is the largest int, so the cast below is exact; "2147483648" passes it on its last
	// digit and gives -1. On refusal *count is left as it was.
	const __int128 v = digits_value(text, 2147483647);
	if (v < 0)
		return false;
	*count = static_cast<int>(v);
	return true;
}

// One part: a number, blanks, a unit; added to *total.
SpanError reference_span_part(const std::string &number, const std::string &unit_name, bool alone,
                              __int128 *total)
{
	static const struct {
		const char *name;
		int64_t micros;
	} kUnits[] = {{"us", 1},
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
	              {"weeks", 604800000000}};
	// Zero stands for no known unit. A bare number means seconds only when it is the whole span:
	// "30" is 30000000 microseconds, but the 30 in "1min 30" keeps unit 0 and is malformed.
	int64_t unit = unit_name.empty() && alone ? 1000000 : 0;
	for (const auto &u : kUnits)
		if (unit_name == u.name)
			unit = u.micros;
	// Without a dot, substr up to npos takes the whole number. Either side may be empty, as in
	// "3." and ".5", but not both. A second dot stays in the fraction, where the check below
	// refuses it.
	const size_t dot = number.find('.');
	const std::string whole = number.substr(0, dot);
	std::string fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
	// Form is judged before size and fineness. The fuzzer compares reasons as well as values, so
	// the order of these returns is part of the result.
	if (unit == 0 || (whole.empty() && fraction.empty()) ||
	    fraction.find('.') != std::string::npos || (!whole.empty() && !all_digits(whole)) ||
	    (!fraction.empty() && !all_digits(fraction)))
		return SpanError::malformed;
	const __int128 kMax = INT64_MAX;
	// w is at most INT64_MAX and the largest unit is below 2^40, so the product on the next line
	// fits in 128 bits.
	const __int128 w = whole.empty() ? 0 : digits_value(whole, kMax);
	if (w < 0 || w * unit > kMax)
		return SpanError::too_large;
	// Trailing zeros do not change the value, and must go before the length test, or a long
	// "1.5000..." would be called too fine.
	while (!fraction.empty() && fraction.back() == '0')
		fraction.pop_back();
	// fraction / 10^n units: whole microseconds only if 10^n divides it times unit.
	if (fraction.size() > 25)  // more digits than any unit has factors of 10 for
		return SpanError::too_fine;
	// With at most 25 digits, f times the largest unit stays below 10^37, within 128 bits. For
	// "0.25" in seconds, f is 25 and scale 100, giving 250000 microseconds; for "1.5us", 5 is not
	// divisible by 10, so it is too fine.
	__int128 f = 0, scale = 1;
	for (const char c : fraction) {
		f = f * 10 + (c - '0');
		scale *= 10;
	}
	if ((f * unit) % scale != 0)
		return SpanError::too_fine;
	*total += w * unit + f * unit / scale;
	// Tested after each part, so a sum can be too large though its parts each fit.
	if (*total > kMax)
		return SpanError::too_large;
	return SpanError::none;
}

// Parts one after another, blanks around and between them.
SpanError reference_span(const std::string &text, int64_t *micros)
{
	const auto blank = [](char c) { return c == ' ' || c == '\t'; };
	size_t at = 0;
	while (at < text.size() && blank(text[at]))
		++at;
	// A minus before a span of some time is negative; before anything else
	// (-0, -x, another minus), no span at all.
	if (at < text.size() && text[at] == '-') {
		// The rest is parsed as a span of its own. "-1" is negative; "-0" leaves rest at zero, and
		// "--1" gets negative from the inner call rather than none, so both are malformed.
		int64_t rest = 0;
		return reference_span(text.substr(at + 1), &rest) == SpanError::none && rest != 0
		           ? SpanError::negative
		           : SpanError::malformed;
	}
	// Without this, a text of blanks alone would skip the loop and pass as a span of zero.
	if (at == text.size())
		return SpanError::malformed;
	__int128 total = 0;
	for (bool alone = true; at < text.size(); alone = false) {
		// Each round uses up at least one character or returns, so the loop ends. A missing
		// number, as in "min", is left for reference_span_part to refuse.
		std::string number, unit;
		while (at < text.size() &&
		       ((text[at] >= '0' && text[at] <= '9') || text[at] == '.'))
			number += text[at++];
		while (at < text.size() && blank(text[at]))
			++at;
		while (at < text.size() && text[at] >= 'a' && text[at] <= 'z')
			unit += text[at++];
		// A part ends at the text's end, a blank, or the next number.
		const bool ends =
		    at == text.size() || blank(text[at]) ||
		    (!unit.empty() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.'));
		// This comes before the part's value is looked at, so "0.5us;" is malformed and not too
		// fine. With no unit, only the end of the text will do, which refuses "1 2".
		if (!ends || (unit.empty() && at != text.size()))
			return SpanError::malformed;
		const SpanError error =
		    reference_span_part(number, unit, alone && at == text.size(), &total);
		if (error != SpanError::none)
			return error;
		while (at < text.size() && blank(text[at]))
			++at;
	}
	*micros = static_cast<int64_t>(total);
	return SpanError::none;
}

bool reference_fields(const std::string &text, std::vector<FieldRange> *fields)
{
	std::vector<FieldRange> parsed;
	size_t at = 0;
	for (;;) {
		const size_t comma = text.find(',', at);
		// After a trailing comma, at equals the text's size and the item is empty, so "1," is
		// refused by the digit check.
		const std::string item =
		    text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
		const size_t dash = item.find('-');
		const std::string first = item.substr(0, dash);
		// A lone number is a range of one: "2" gives 2 to 2. In "3-" last is empty, which is
		// stored as 0 for an open end.
		const std::string last = dash == std::string::npos ? first : item.substr(dash + 1);
		if (!all_digits(first) || (!last.empty() && !all_digits(last)))
			return false;
		const __int128 a = digits_value(first, 1 << 20);
		const __int128 b = last.empty() ? 0 : digits_value(last, 1 << 20);
		// The test of a catches both zero and a number past 1048576. A written zero end, as in
		// "2-0", fails b < a, so it cannot pass for an open end.
		if (a <= 0 || b < 0 || (!last.empty() && b < a))
			return false;
		parsed.push_back({static_cast<size_t>(a), static_cast<size_t>(b)});
		if (comma == std::string::npos)
			break;
		at = comma + 1;
	}
	*fields = parsed;
	return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The parsers take C strings, so both sides get the text only up to the first zero byte;
	// strnlen also stops at size, as the data need not end in one.
	const std::string text(reinterpret_cast<const char *>(data),
	                       strnlen(reinterpret_cast<const char *>(data), size));

	int count = -1, expected_count = -1;
	const bool counted = parse_count(text.c_str(), &count);
	if (counted != reference_count(text, &expected_count) ||
	    (counted && count != expected_count))
		fail("parse_count differs", text);

	oxelns_timeval span = {-1, -1};
	int64_t expected_micros = -1;
	const SpanError error = parse_span(text.c_str(), &span);
	if (error != reference_span(text, &expected_micros))
		fail("parse_span's verdict differs", text);
	// Only the total is compared here, and only for an accepted span.
	if (error == SpanError::none && span.tv_sec * 1000000 + span.tv_usec != expected_micros)
		fail("parse_span's value differs", text);

	std::vector<FieldRange> fields, expected_fields;
	const bool listed = parse_fields(text.c_str(), &fields);
	if (listed != reference_fields(text, &expected_fields))
		fail("parse_fields' verdict differs", text);
	for (size_t i = 0; listed && i < fields.size(); ++i)
		if (fields[i].first != expected_fields[i].first ||
		    fields[i].last != expected_fields[i].last)
			fail("parse_fields' value differs", text);
	return 0;
}
