// SPDX-License-Identifier: MIT
#include "time_format.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace ratelimit {

namespace {

// Turns the text of a time into microseconds since 1970 UTC, and checks the format names and
// patterns that say how to read it. A format first goes through parse_time_format; a reader built
// from it then takes one text per read. The fixed kinds and the patterns both walk the text with a
// Cursor and fill a Civil, which to_micros checks and converts; plain counts of time units skip
// the Civil. The reader carries state from read to read, namely the last time without a year and
// the offset of the last local minute, so the order of reads can change the year inferred. A text
// that does not fit, or a time before 1970, gives nullopt.
constexpr int64_t kMicros = 1000000;
constexpr int64_t kDay = 86400;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar: whole
// 400-year eras, then the years and days of the era, counted from 1 March
// so that a leap day ends its year (Howard Hinnant's days_from_civil).
constexpr int64_t days_from_civil(int64_t y, int m, int d)
{
	// January and February count as months 10 and 11 of the year before, which puts the leap day
	// last.
	y -= m <= 2;
	// Division truncates toward zero, so a negative year is shifted by 399 first to round down to
	// its era.
	const int64_t era = (y >= 0 ? y : y - 399) / 400;
	const int64_t year_of_era = y - era * 400;
	// The 153 and 5 spread months of 30 and 31 days from March on. For 22 December 2026: (153 * 9
	// + 2) / 5 = 275, and 21 more is day 296.
	const int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
	const int64_t day_of_era =
	    year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
	// 146097 days make 400 years, and 719468 is the count from 1 March of year 0 to 1970-01-01.
	// For 22 December 2026: 5 * 146097 + 9792 - 719468 = 20809.
	return era * 146097 + day_of_era - 719468;
}
static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);
static_assert(days_from_civil(2026, 12, 22) == 20809);

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be known to lie in 1 to 12, since it indexes the table.
int days_in_month(int64_t y, int m)
{
	static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

constexpr const char *kMonths[] = {"january",   "february", "march",    "april",
                                   "may",       "june",     "july",     "august",
                                   "september", "october",  "november", "december"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A position in text that need not end in a NUL, so each read of *p is preceded by a check against
// end. A reader that fails may leave p partway through, and its caller then gives up on the whole
// text; take alone leaves p where it was on a mismatch.
struct Cursor {
	const char *p;
	const char *end;

	bool done() const { return p == end; }
	bool take(char c)
	{
		if (p == end || *p != c)
			return false;
		++p;
		return true;
	}
	// From `least` to `most` digits, as a number.
	bool number(int least, int most, int64_t *value)
	{
		int64_t v = 0;
		int n = 0;
		// Stops after `most` digits even when more follow, so %Y%m%d can split 20261222. Where a
		// separator is due instead, the surplus digit fails the next take: in 02:004 the minute
		// takes 00 and the 4 is left.
		while (n < most && p != end && is_digit(*p)) {
			v = v * 10 + (*p++ - '0');
			++n;
		}
		*value = v;
		return n >= least;
	}
	// The narrowing is harmless for the widths asked for here, four digits at most.
	bool number(int least, int most, int *value)
	{
		int64_t v;
		if (!number(least, most, &v))
			return false;
		*value = static_cast<int>(v);
		return true;
	}
	// Digits up to the first that is not one, as a number below 2^63.
	bool whole(int64_t *value)
	{
		// Nineteen digits fit 64 bits unsigned; more are past 2^63 anyway.
		uint64_t v = 0;
		const char *begin = p;
		for (; p != end && is_digit(*p); ++p) {
			// Leading zeros count toward the nineteen too.
			if (p - begin == 19)
				return false;
			v = v * 10 + static_cast<uint64_t>(*p - '0');
		}
		*value = static_cast<int64_t>(v);
		return p != begin && v <= static_cast<uint64_t>(INT64_MAX);
	}
	// Digits of a fraction, at least one: the first six, as microseconds.
	bool fraction(int *micros)
	{
		int v = 0, n = 0;
		const char *begin = p;
		// Digits past the sixth are consumed but dropped, so the fraction is cut, not rounded:
		// .123456789 gives 123456.
		for (; p != end && is_digit(*p); ++p, ++n)
			if (n < 6)
				v = v * 10 + (*p - '0');
		// Fewer than six digits are scaled up: .5 is 5 after one digit, then five times ten,
		// 500000.
		for (; n < 6; ++n)
			v *= 10;
		*micros = v;
		return p != begin;
	}
	// A month's English name, any case: its three letters, or all of it.
	bool month(int *m)
	{
		if (end - p < 3)
			return false;
		for (int i = 0; i < 12; ++i) {
			const char *name = kMonths[i];
			if (lower(p[0]) != name[0] || lower(p[1]) != name[1] ||
			    lower(p[2]) != name[2])
				continue;
			p += 3;
			const size_t rest = std::strlen(name + 3);
			// The rest of the name is compared only if the text has room for it. A partial match
			// such as "Septem" consumes just "Sep", and what is left has to suit whatever the
			// caller reads next. For "may" there is no rest.
			if (rest > 0 && static_cast<size_t>(end - p) >= rest) {
				size_t k = 0;
				while (k < rest && lower(p[k]) == name[3 + k])
					++k;
				if (k == rest)
					p += rest;
			}
			*m = i + 1;
			return true;
		}
		return false;
	}
	// Z, or +hh:mm, +hhmm or +hh and their negatives, as seconds east.
	bool offset(int64_t *seconds)
	{
		if (take('Z') || take('z')) {
			*seconds = 0;
			return true;
		}
		const bool east = take('+');
		if (!east && !take('-'))
			return false;
		int hours = 0, minutes = 0;
		if (!number(2, 2, &hours) || hours > 23)
			return false;
		const bool colon = take(':');
		// A colon makes the minutes compulsory; without one they are read only if a digit follows.
		// So +01, +0100 and +01:00 agree, while +01: is refused.
		if ((colon || (p != end && is_digit(*p))) &&
		    (!number(2, 2, &minutes) || minutes > 59))
			return false;
		*seconds = (east ? 1 : -1) * (hours * 3600 + minutes * 60);
		return true;
	}
	bool optional_fraction(int *micros)
	{
		*micros = 0;
		// No mark means a fraction of zero, but a mark without digits after it is an error, as in
		// "21.".
		return !(take('.') || take(',')) || fraction(micros);
	}
};

// A number of units since the epoch, in microseconds, a unit being
// 10^unit_power of them: digits, a fraction and an exponent, as JSON writes
// a number (1.7e9).  The decimal digits are scaled exactly and cut toward
// zero to the microsecond; a result past 2^63 is none.
std::optional<int64_t> unix_micros(std::string_view text, int unit_power)
{
	size_t at = 0;
	while (at < text.size() && is_digit(text[at]))
		++at;
	const size_t whole_end = at;
	if (whole_end == 0)
		return std::nullopt;
	size_t fraction = whole_end, fraction_end = whole_end;
	if (at < text.size() && text[at] == '.') {
		fraction = ++at;
		while (at < text.size() && is_digit(text[at]))
			++at;
		fraction_end = at;
		if (fraction_end == fraction)
			return std::nullopt;
	}
	int64_t power = unit_power - static_cast<int64_t>(fraction_end - fraction);
	Cursor in{text.data() + at, text.data() + text.size()};
	if (in.take('e') || in.take('E')) {
		const bool negative = in.take('-');
		if (!negative)
			in.take('+');
		int exponent = 0;
		if (!in.number(1, 4, &exponent))
			return std::nullopt;
		power += negative ? -exponent : exponent;
	}
	if (!in.done())
		return std::nullopt;
	// The digits, whole part then fraction, the last `-power` of them below
	// the microsecond and cut.
	const int64_t count = static_cast<int64_t>(whole_end + (fraction_end - fraction));
	const int64_t kept = power < 0 ? std::max<int64_t>(count + power, 0) : count;
	int64_t micros = 0;
	for (int64_t i = 0; i < kept; ++i) {
		const size_t where = static_cast<size_t>(i) < whole_end
		                         ? static_cast<size_t>(i)
		                         : fraction + (static_cast<size_t>(i) - whole_end);
		if (__builtin_mul_overflow(micros, 10, &micros) ||
		    __builtin_add_overflow(micros, text[where] - '0', &micros))
			return std::nullopt;
	}
	for (; power > 0 && micros != 0; --power)
		if (__builtin_mul_overflow(micros, 10, &micros))
			return std::nullopt;
	return micros;
}

}  // namespace

// The fields of a time as written, not yet checked for range. The defaults stand for whatever a
// pattern leaves out, so "%d %b" reads as midnight. Without an offset the time is local.
struct TimeReader::Civil {
	int64_t year = 1970;
	int month = 1, day = 1, hour = 0, minute = 0, second = 0, micros = 0;
	bool has_year = true;
	bool has_offset = false;
	int64_t offset = 0;  // seconds east of UTC
};

// 2026-12-22T02:04:21 at the start of text, read by place, since every
// field has its width: a fraction of the cost of reading field by field.
bool TimeReader::fixed_rfc3339(std::string_view text, Civil *c)
{
	// The length is tested first because the tests after it index up to 16, and the digits below
	// up to 18. Ranges are left to to_micros: month 13 passes here.
	if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' ||
	    text[16] != ':' || !(text[10] == 'T' || text[10] == 't' || text[10] == ' '))
		return false;
	int digits[14];
	static constexpr int kAt[14] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
	for (int i = 0; i < 14; ++i) {
		const char d = text[static_cast<size_t>(kAt[i])];
		if (!is_digit(d))
			return false;
		digits[i] = d - '0';
	}
	c->year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
	c->month = digits[4] * 10 + digits[5];
	c->day = digits[6] * 10 + digits[7];
	c->hour = digits[8] * 10 + digits[9];
	c->minute = digits[10] * 10 + digits[11];
	c->second = digits[12] * 10 + digits[13];
	return true;
}

bool parse_time_format(std::string_view text, TimeFormat *format, std::string *why)
{
	static constexpr struct {
		const char *name;
		TimeFormat::Kind kind;
	} kNames[] = {
	    {"auto", TimeFormat::Kind::automatic},      {"rfc3339", TimeFormat::Kind::rfc3339},
	    {"syslog", TimeFormat::Kind::syslog},       {"clf", TimeFormat::Kind::clf},
	    {"unix", TimeFormat::Kind::unix_seconds},   {"unix-ms", TimeFormat::Kind::unix_millis},
	    {"unix-us", TimeFormat::Kind::unix_micros}, {"unix-ns", TimeFormat::Kind::unix_nanos},
	};
	// A name has to match whole and in lower case; any other text is judged as a pattern.
	for (const auto &name : kNames)
		if (text == name.name) {
			*format = {name.kind, {}};
			return true;
		}
	bool date_month = false, date_day = false, epoch = false, any = false;
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '%')
			continue;
		if (i + 1 == text.size()) {
			*why = "a '%' ends it";
			return false;
		}
		const char c = text[++i];
		if (std::strchr("YmdHMSbzfs%", c) == nullptr) {
			*why = std::string("it has the unknown conversion %") + c;
			return false;
		}
		// %% is a literal, so "100%%" still counts as having no conversion.
		any = any || c != '%';
		date_month = date_month || c == 'm' || c == 'b';
		date_day = date_day || c == 'd';
		epoch = epoch || c == 's';
	}
	if (!any) {
		*why = "it is no format's name and has no conversion";
		return false;
	}
	// The year may be missing, since the reader can infer it, but a month and a day cannot be; %s
	// stands for a whole date by itself.
	if (!epoch && !(date_month && date_day)) {
		*why = "it names no date: a month (%m or %b) and a day (%d), or %s";
		return false;
	}
	*format = {TimeFormat::Kind::pattern, std::string(text)};
	return true;
}

TimeReader::TimeReader(const TimeFormat &format, int64_t now_micros)
    : format_(format), now_(now_micros)
{
}

std::optional<int64_t> TimeReader::read(std::string_view text)
{
	if (format_.kind != TimeFormat::Kind::automatic)
		return read_as(format_.kind, text);
	for (const TimeFormat::Kind kind :
	     {TimeFormat::Kind::rfc3339, TimeFormat::Kind::syslog, TimeFormat::Kind::clf})
		if (const std::optional<int64_t> t = read_as(kind, text))
			return t;
	// A whole number of 13, 16 or 19 digits is milliseconds, microseconds or
	// nanoseconds (journald's __REALTIME_TIMESTAMP): as seconds it would be
	// tens of thousands of years ahead, or past 64 bits.
	const bool whole = !text.empty() && text.find_first_not_of("0123456789") == text.npos;
	if (whole && text.size() == 13)
		return read_as(TimeFormat::Kind::unix_millis, text);
	if (whole && text.size() == 16)
		return read_as(TimeFormat::Kind::unix_micros, text);
	if (whole && text.size() == 19)
		return read_as(TimeFormat::Kind::unix_nanos, text);
	return read_as(TimeFormat::Kind::unix_seconds, text);
}

std::optional<int64_t> TimeReader::read_as(TimeFormat::Kind kind, std::string_view text)
{
	Cursor in{text.data(), text.data() + text.size()};
	Civil c;
	switch (kind) {
	case TimeFormat::Kind::rfc3339:
		// Every field has its width, so the date and the time of day are
		// read in place, or are not there.
		if (!fixed_rfc3339(text, &c))
			return std::nullopt;
		in.p += 19;
		if (!in.optional_fraction(&c.micros))
			return std::nullopt;
		c.has_offset = !in.done();
		if (c.has_offset && !in.offset(&c.offset))
			return std::nullopt;
		break;
	case TimeFormat::Kind::syslog:
		c.has_year = false;
		if (!in.month(&c.month) || !in.take(' '))
			return std::nullopt;
		in.take(' ');  // a day below 10 may be padded with a blank
		if (!in.number(1, 2, &c.day) || !in.take(' ') || !in.number(2, 2, &c.hour) ||
		    !in.take(':') || !in.number(2, 2, &c.minute) || !in.take(':') ||
		    !in.number(2, 2, &c.second) || !in.optional_fraction(&c.micros))
			return std::nullopt;
		break;
	case TimeFormat::Kind::clf: {
		const bool bracket = in.take('[');
		c.has_offset = true;
		if (!in.number(2, 2, &c.day) || !in.take('/') || !in.month(&c.month) ||
		    !in.take('/') || !in.number(4, 4, &c.year) || !in.take(':') ||
		    !in.number(2, 2, &c.hour) || !in.take(':') || !in.number(2, 2, &c.minute) ||
		    !in.take(':') || !in.number(2, 2, &c.second) ||
		    !in.optional_fraction(&c.micros) || !in.take(' ') || !in.offset(&c.offset) ||
		    (bracket && !in.take(']')))
			return std::nullopt;
		break;
	}
	case TimeFormat::Kind::unix_seconds:
		return unix_micros(text, 6);
	case TimeFormat::Kind::unix_millis:
		return unix_micros(text, 3);
	case TimeFormat::Kind::unix_micros:
		return unix_micros(text, 0);
	case TimeFormat::Kind::unix_nanos:
		return unix_micros(text, -3);
	case TimeFormat::Kind::pattern:
		return read_pattern(text);
	case TimeFormat::Kind::automatic:
		return read(text);
	}
	if (!in.done())
		return std::nullopt;
	return to_micros(c);
}

std::optional<int64_t> TimeReader::read_pattern(std::string_view text)
{
	Cursor in{text.data(), text.data() + text.size()};
	Civil c;
	// Stays false unless %Y is met, and to_micros then infers the year.
	c.has_year = false;
	bool epoch = false;
	int64_t epoch_seconds = 0;
	const std::string &pattern = format_.pattern;
	for (size_t i = 0; i < pattern.size(); ++i) {
		const char f = pattern[i];
		if (f == ' ' || f == '\t') {
			// A blank in the pattern matches any run of blanks in the text, including none.
			while (!in.done() && (*in.p == ' ' || *in.p == '\t'))
				++in.p;
			continue;
		}
		if (f != '%' || i + 1 == pattern.size()) {
			if (!in.take(f))
				return std::nullopt;
			continue;
		}
		bool ok = true;
		switch (pattern[++i]) {
		case 'Y':
			ok = in.number(4, 4, &c.year);
			c.has_year = true;
			break;
		case 'm':
			ok = in.number(1, 2, &c.month);
			break;
		case 'd':
			ok = in.number(1, 2, &c.day);
			break;
		case 'H':
			ok = in.number(1, 2, &c.hour);
			break;
		case 'M':
			ok = in.number(1, 2, &c.minute);
			break;
		case 'S':
			ok = in.number(1, 2, &c.second);
			break;
		case 'b':
			ok = in.month(&c.month);
			break;
		case 'f':
			ok = in.fraction(&c.micros);
			break;
		case 'z':
			ok = in.offset(&c.offset);
			c.has_offset = true;
			break;
		case 's':
			// One second below the limit leaves room for a fraction from %f, so the sum at the end
			// cannot overflow.
			ok = in.whole(&epoch_seconds) && epoch_seconds <= INT64_MAX / kMicros - 1;
			epoch = true;
			break;
		default:
			ok = in.take('%');
			break;
		}
		if (!ok)
			return std::nullopt;
	}
	if (!in.done())
		return std::nullopt;
	// With %s the other fields are still matched against the text, but of them only the fraction
	// counts.
	if (epoch)
		return epoch_seconds * kMicros + c.micros;
	return to_micros(c);
}

std::optional<int64_t> TimeReader::to_micros(Civil c)
{
	// This comes before any use of days_in_month, which relies on the month's range. The day's
	// upper limit waits until a year is known, because of 29 February.
	if (c.month < 1 || c.month > 12 || c.day < 1 || c.hour > 23 || c.minute > 59 ||
	    c.second > 59)
		return std::nullopt;
	const auto at = [&](int64_t year) -> std::optional<int64_t> {
		if (c.day > days_in_month(year, c.month))
			return std::nullopt;
		Civil in_year = c;
		in_year.year = year;
		if (!c.has_offset)
			return local_micros(in_year);
		// An offset is east of UTC, so it is subtracted: 02:04:21 at -0130 becomes 03:34:21 UTC.
		const int64_t seconds = days_from_civil(year, c.month, c.day) * kDay +
		                        c.hour * 3600 + c.minute * 60 + c.second - c.offset;
		if (seconds < 0)
			return std::nullopt;
		return seconds * kMicros + c.micros;
	};
	// A time with its own year neither uses nor changes the remembered one.
	if (c.has_year)
		return at(c.year);
	// The year a time without one has: see the class.
	const auto calendar_seconds = [&](int64_t year) {
		return days_from_civil(year, c.month, c.day) * kDay + c.hour * 3600 +
		       c.minute * 60 + c.second;
	};
	std::optional<int64_t> chosen;
	int64_t chosen_year = 0;
	if (!have_last_) {
		const time_t now = static_cast<time_t>(now_ / kMicros);
		struct tm local;
		localtime_r(&now, &local);
		const int64_t year = local.tm_year + 1900;
		// This year is taken if it has the date and puts the time at most a day past now;
		// otherwise last year is tried without that limit. With now at 26 December 2026 09:00 UTC,
		// 27 December 08:59:59 stays in 2026 and 27 December 09:00:01 goes to 2025.
		for (const int64_t y : {year, year - 1}) {
			const std::optional<int64_t> t = at(y);
			if (t && (y == year - 1 || *t <= now_ + kDay * kMicros)) {
				chosen = t;
				chosen_year = y;
				break;
			}
		}
	} else {
		// Nearest by the calendar, before any offset: one conversion a line.
		bool any = false;
		int64_t nearest = 0;
		// The last year comes first and only a strictly smaller distance replaces it, so a tie
		// keeps it. Three years suffice, as the same date two years away is farther off than one
		// of these, leap days aside.
		for (const int64_t y : {last_year_, last_year_ + 1, last_year_ - 1}) {
			if (c.day > days_in_month(y, c.month))
				continue;
			const int64_t seconds = calendar_seconds(y);
			const int64_t distance = seconds > last_seconds_ ? seconds - last_seconds_
			                                                 : last_seconds_ - seconds;
			if (!any || distance < nearest) {
				any = true;
				nearest = distance;
				chosen_year = y;
			}
		}
		if (any)
			chosen = at(chosen_year);
	}
	// A failed read changes nothing, so one bad line does not shift the year of those after it.
	if (chosen) {
		have_last_ = true;
		last_year_ = chosen_year;
		last_seconds_ = calendar_seconds(chosen_year);
	}
	return chosen;
}

// Local time as TZ says, through mktime, once a minute of local time: an
// offset changes at a minute's start, where it changes at all.
std::optional<int64_t> TimeReader::local_micros(const Civil &c)
{
	const int64_t local_minute =
	    days_from_civil(c.year, c.month, c.day) * 1440 + c.hour * 60 + c.minute;
	if (local_minute != offset_minute_) {
		struct tm tm = {};
		tm.tm_year = static_cast<int>(c.year - 1900);
		tm.tm_mon = c.month - 1;
		tm.tm_mday = c.day;
		tm.tm_hour = c.hour;
		tm.tm_min = c.minute;
		tm.tm_isdst = -1;
		const time_t utc = mktime(&tm);
		if (utc == static_cast<time_t>(-1))
			return std::nullopt;
		// mktime moves a time that the change to summer time skips (02:30
		// of a night whose clocks go from 02:00 to 03:00) to one that is:
		// such a time is none, as date(1) has it.
		if (tm.tm_mday != c.day || tm.tm_hour != c.hour || tm.tm_min != c.minute)
			return std::nullopt;
		offset_minute_ = local_minute;
		offset_ = local_minute * 60 - static_cast<int64_t>(utc);
	}
	const int64_t seconds = local_minute * 60 + c.second - offset_;
	if (seconds < 0)
		return std::nullopt;
	return seconds * kMicros + c.micros;
}

}  // namespace ratelimit
