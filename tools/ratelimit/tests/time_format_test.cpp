// SPDX-License-Identifier: MIT
// Times as lines write them, in each format, against the C library's timegm
// and mktime; the dates that do not exist; the year a syslog time infers.
#include "time_format.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using ratelimit::TimeFormat;
using ratelimit::TimeReader;

// Microseconds since the epoch of a civil time: UTC as timegm reckons it,
// or local as mktime does under the TZ in force.
int64_t reckoned(bool in_utc, int year, int month, int day, int hour, int minute, int second,
                 int micros)
{
	struct tm tm = {};
	tm.tm_year = year - 1900;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = minute;
	tm.tm_sec = second;
	tm.tm_isdst = -1;
	return static_cast<int64_t>(in_utc ? timegm(&tm) : mktime(&tm)) * 1000000 + micros;
}

int64_t utc(int year, int month, int day, int hour, int minute, int second, int micros = 0)
{
	return reckoned(true, year, month, day, hour, minute, second, micros);
}

int64_t local(int year, int month, int day, int hour, int minute, int second)
{
	return reckoned(false, year, month, day, hour, minute, second, 0);
}

TimeFormat format(const char *text)
{
	TimeFormat f;
	std::string why;
	EXPECT_TRUE(ratelimit::parse_time_format(text, &f, &why)) << text << ": " << why;
	return f;
}

class TimeFormats : public ::testing::Test {
protected:
	void SetUp() override { use_zone("UTC0"); }
	void TearDown() override { use_zone("UTC0"); }
	static void use_zone(const char *zone)
	{
		setenv("TZ", zone, 1);
		tzset();
	}
	// 2026-12-26T09:00:00Z: where a syslog time's year is reckoned from.
	static constexpr int64_t kNow = 1798275600LL * 1000000;
};

TEST_F(TimeFormats, EachFormatReadsWhatTheLibraryReckons)
{
	const struct {
		const char *format, *text;
		std::optional<int64_t> expected;
	} cases[] = {
	    {"rfc3339", "2026-12-22T02:04:21Z", utc(2026, 12, 22, 2, 4, 21)},
	    {"rfc3339", "2026-12-22t02:04:21z", utc(2026, 12, 22, 2, 4, 21)},
	    {"rfc3339", "2026-12-22 02:04:21.123456789+01:00", utc(2026, 12, 22, 1, 4, 21, 123456)},
	    {"rfc3339", "2026-12-22T02:04:21,5-0130", utc(2026, 12, 22, 3, 34, 21, 500000)},
	    {"rfc3339", "2026-12-22T02:04:21+14:00", utc(2026, 12, 21, 12, 4, 21)},
	    {"rfc3339", "2026-12-22T02:04:21-14", utc(2026, 12, 22, 16, 4, 21)},
	    {"rfc3339", "2026-12-22T02:04:21.12345678901234567890Z",
	     utc(2026, 12, 22, 2, 4, 21, 123456)},
	    {"rfc3339", "2026-12-22T02:04:21", utc(2026, 12, 22, 2, 4, 21)},  // local: UTC here
	    {"rfc3339", "2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
	    {"rfc3339", "2000-02-29T23:59:59Z", utc(2000, 2, 29, 23, 59, 59)},
	    {"rfc3339", "1970-01-01T00:00:00Z", 0},
	    {"rfc3339", "1970-01-01T00:00:00", 0},  // local, at the epoch itself
	    {"rfc3339", "2020-02-29T00:00:00Z", utc(2020, 2, 29, 0, 0, 0)},
	    {"rfc3339", "2026-12-22T02:04:21+23:59", utc(2026, 12, 21, 2, 5, 21)},
	    {"rfc3339", "2026-12-22T02:04:2", std::nullopt},
	    // Dates and times that do not exist, and what is not the format.
	    {"rfc3339", "2025-02-29T00:00:00Z", std::nullopt},
	    {"rfc3339", "1900-02-29T00:00:00Z", std::nullopt},
	    {"rfc3339", "2026-02-31T00:00:00Z", std::nullopt},
	    {"rfc3339", "2026-10-31T23:59:59Z", utc(2026, 10, 31, 23, 59, 59)},
	    {"rfc3339", "2026-10-32T00:00:00Z", std::nullopt},
	    {"rfc3339", "2026-13-01T00:00:00Z", std::nullopt},
	    {"rfc3339", "2026-12-22T24:00:00Z", std::nullopt},
	    {"rfc3339", "2026-12-22T23:59:60Z", std::nullopt},
	    {"rfc3339", "2026-12-22T23:60:00Z", std::nullopt},
	    {"rfc3339", "2026-12-22T02:04:21+24:00", std::nullopt},
	    {"rfc3339", "2026-12-22T02:04:21.Z", std::nullopt},
	    {"rfc3339", "2026-12-22T02:04:21Z ", std::nullopt},
	    {"rfc3339", "1969-12-31T23:59:59Z", std::nullopt},
	    {"rfc3339", "1970-01-01T00:59:59+01:00", std::nullopt},
	    {"rfc3339", "", std::nullopt},
	    {"clf", "[22/Dec/2026:02:04:21 +0100]", utc(2026, 12, 22, 1, 4, 21)},
	    {"clf", "22/dec/2026:02:04:21 -0000", utc(2026, 12, 22, 2, 4, 21)},
	    {"clf", "[22/Dec/2026:02:04:21 +0100", std::nullopt},
	    {"clf", "22/Dex/2026:02:04:21 +0100", std::nullopt},
	    {"clf", "22/Dec/2026:02:004:21 +0100", std::nullopt},
	    {"clf", "22/Dec/20260:02:04:21 +0100", std::nullopt},
	    {"clf", "022/Dec/2026:02:04:21 +0100", std::nullopt},
	    {"clf", "22/Dec/2026:02:04:021 +0100", std::nullopt},
	    {"clf", "22/Dec/2026:002:04:21 +0100", std::nullopt},
	    {"syslog", "Dec 22 02:04:21.5", utc(2026, 12, 22, 2, 4, 21, 500000)},
	    {"syslog", "Dec 22 02:04:21.", std::nullopt},
	    {"syslog", "Dec 22 02:04:2", std::nullopt},
	    {"syslog", "Dec 22 02:4:21", std::nullopt},
	    {"syslog", "Dec 22 02:004:21", std::nullopt},
	    {"syslog", "Dec  02:04:21", std::nullopt},
	    {"syslog", "Dec   02:04:21", std::nullopt},  // no day
	    {"syslog", "Dec  2 02:04:21", utc(2026, 12, 2, 2, 4, 21)},
	    {"unix", "1766369061", int64_t{1766369061} * 1000000},
	    {"unix", "1766369061.25", int64_t{1766369061250000}},
	    {"unix", "0", 0},
	    {"unix", "9223372036854", int64_t{9223372036854} * 1000000},
	    {"unix", "9223372036855", std::nullopt},  // microseconds past 2^63
	    {"unix", "99999999999999999999", std::nullopt},
	    {"unix", "-5", std::nullopt},
	    {"unix", "12a", std::nullopt},
	    {"unix-ms", "1766369061123", int64_t{1766369061123000}},
	    {"unix-ms", "1766369061123.5", int64_t{1766369061123500}},
	    {"unix-ms", "1766369061123.999", int64_t{1766369061123999}},
	    {"unix-us", "1766369061123456", int64_t{1766369061123456}},
	    {"unix-ns", "1766369061123456789", int64_t{1766369061123456}},
	    {"unix-ns", "9223372036854775807", int64_t{9223372036854775}},
	    // Nanoseconds past 2^63 are still microseconds within 64 bits.
	    {"unix-ns", "9223372036854775808", int64_t{9223372036854775}},
	    {"unix-ns", "9223372036854775807999", int64_t{9223372036854775807}},
	    {"unix-ns", "9223372036854775808000", std::nullopt},
	    // A number as JSON writes one: with an exponent, and leading zeros.
	    {"unix", "1.7e9", int64_t{1700000000} * 1000000},
	    {"unix", "1.766369061123E+9", int64_t{1766369061123000}},
	    {"unix", "17e-1", int64_t{1700000}},
	    {"unix", "1e-7", 0},
	    {"unix", "9.3e12", std::nullopt},
	    {"unix", "00000000000000000000001", int64_t{1000000}},
	    {"unix", "1e", std::nullopt},
	    {"unix", "1e+", std::nullopt},
	    {"unix", "1.e3", std::nullopt},
	    {"unix-ms", "1.7e12", int64_t{1700000000000000}},
	    {"%d.%m.%Y %H:%M:%S", "22.12.2026 02:04:21", utc(2026, 12, 22, 2, 4, 21)},
	    {"%d.%m.%Y %H:%M:%S", "22.12.2026    02:04:21", utc(2026, 12, 22, 2, 4, 21)},
	    {"%d.%m.%Y %H:%M:%S", "31.04.2026 02:04:21", std::nullopt},
	    {"%Y-%m-%dT%H:%M:%S.%f%z", "2026-12-22T02:04:21.5+0100",
	     utc(2026, 12, 22, 1, 4, 21, 500000)},
	    {"%b %d %Y %H:%M:%S", "December 22 2026 02:04:21", utc(2026, 12, 22, 2, 4, 21)},
	    {"%d %b", "22 Dec", utc(2026, 12, 22, 0, 0, 0)},
	    {"%d %b", "22 December", utc(2026, 12, 22, 0, 0, 0)},
	    {"%d %b", "22 June", utc(2026, 6, 22, 0, 0, 0)},  // one letter past the three
	    {"%d %b", "22 July", utc(2026, 7, 22, 0, 0, 0)},
	    {"%Y%m%d", "20261222", utc(2026, 12, 22, 0, 0, 0)},  // two digits at most, when run on
	    {"%H:%M:%S%d.%m.%Y", "02:04:2122.12.2026", utc(2026, 12, 22, 2, 4, 21)},
	    {"%Y-%m-%d %H:%M:%S %z!", "2026-12-22 02:04:21 +01!", utc(2026, 12, 22, 1, 4, 21)},
	    {"%s.%f", "1766369061.000001", int64_t{1766369061000001}},
	    {"%Y-%m-%d %H", "2026-12-22 02", utc(2026, 12, 22, 2, 0, 0)},  // no minute: 0
	    {"%d.%m.%Y %H:%M", "2.1.2026 3:4", utc(2026, 1, 2, 3, 4, 0)},  // one digit each
	    {"%s", "1766369061x", std::nullopt},
	    {"%s", "9223372036853", int64_t{9223372036853} * 1000000},
	    {"%s", "9223372036854", std::nullopt},  // with a fraction, past 2^63 us
	    {"100%% at %s", "100% at 7", int64_t{7000000}},
	    // Each kind, found by auto in its order.
	    {"auto", "2026-12-22T02:04:21Z", utc(2026, 12, 22, 2, 4, 21)},
	    {"auto", "[22/Dec/2026:02:04:21 +0000]", utc(2026, 12, 22, 2, 4, 21)},
	    {"auto", "1766369061.5", int64_t{1766369061500000}},
	    // Whole numbers of 13, 16 and 19 digits in their units, others seconds.
	    {"auto", "1766369061123", int64_t{1766369061123000}},
	    {"auto", "1766369061123456", int64_t{1766369061123456}},
	    {"auto", "1766369061123456789", int64_t{1766369061123456}},
	    {"auto", "17663690611", int64_t{17663690611} * 1000000},
	    {"auto", "176636906112345", std::nullopt},
	    {"auto", "1766369061123.5", int64_t{1766369061123500000}},  // a fraction: seconds
	    {"auto", "Dec 22 02:04:21", utc(2026, 12, 22, 2, 4, 21)},
	    {"auto", "yesterday", std::nullopt},
	};
	// Each read from a buffer of exactly its text, so that a sanitized build
	// sees any read past its end.
	for (const auto &c : cases) {
		TimeReader reader(format(c.format), kNow);
		const size_t size = std::strlen(c.text);
		const std::unique_ptr<char[]> exact(new char[size]);
		std::memcpy(exact.get(), c.text, size);
		EXPECT_EQ(reader.read(std::string_view(exact.get(), size)), c.expected)
		    << c.format << " on '" << c.text << "'";
	}
	// Each month's last day, and the day after it, which is none.
	const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	TimeReader months(format("rfc3339"), kNow);
	for (int month = 1; month <= 12; ++month) {
		char last[32], after[32];
		std::snprintf(last, sizeof last, "2026-%02d-%02dT00:00:00Z", month,
		              days[month - 1]);
		std::snprintf(after, sizeof after, "2026-%02d-%02dT00:00:00Z", month,
		              days[month - 1] + 1);
		EXPECT_EQ(months.read(last), utc(2026, month, days[month - 1], 0, 0, 0)) << last;
		EXPECT_EQ(months.read(after), std::nullopt) << after;
	}
	// A month's name is read no further than the time's text.
	const std::unique_ptr<char[]> exact(new char[6]);
	std::memcpy(exact.get(), "Septem", 6);
	EXPECT_EQ(TimeReader(format("%b %d %H:%M:%S"), kNow).read(std::string_view(exact.get(), 6)),
	          std::nullopt);
}

TEST_F(TimeFormats, LocalTimesFollowTheZone)
{
	use_zone("EST5EDT,M3.2.0,M11.1.0");
	TimeReader rfc3339(format("rfc3339"), kNow);
	EXPECT_EQ(rfc3339.read("2026-07-01T12:00:00"), utc(2026, 7, 1, 16, 0, 0));
	EXPECT_EQ(rfc3339.read("2026-01-01T12:00:00"), utc(2026, 1, 1, 17, 0, 0));
	EXPECT_EQ(rfc3339.read("2026-01-01T12:00:00Z"), utc(2026, 1, 1, 12, 0, 0));
	// Either side of the change to summer time, a minute apart.
	EXPECT_EQ(rfc3339.read("2026-03-08T01:59:00"), local(2026, 3, 8, 1, 59, 0));
	EXPECT_EQ(rfc3339.read("2026-03-08T03:00:00"), local(2026, 3, 8, 3, 0, 0));
	// The hour that change skips is no time, as date(1) refuses it, and the
	// minute after it is one again.
	EXPECT_EQ(rfc3339.read("2026-03-08T02:30:00"), std::nullopt);
	EXPECT_EQ(rfc3339.read("2026-03-08T02:00:00"), std::nullopt);
	EXPECT_EQ(rfc3339.read("2026-03-08T03:01:00"), local(2026, 3, 8, 3, 1, 0));
	// The hour that comes twice in autumn is a time.
	EXPECT_NE(rfc3339.read("2026-11-01T01:30:00"), std::nullopt);
	TimeReader syslog(format("syslog"), kNow);
	EXPECT_EQ(syslog.read("Jul  1 12:00:00"), utc(2026, 7, 1, 16, 0, 0));
}

// The first time takes the year of now, unless that puts it more than a
// day ahead; each later one the year that keeps it nearest the one before,
// so time crosses New Year forward, and a line late from the old year stays
// in it.
TEST_F(TimeFormats, ASyslogYearKeepsTimeRunningForward)
{
	TimeReader turn(format("syslog"), kNow);
	EXPECT_EQ(turn.read("Dec 31 23:59:58"), utc(2025, 12, 31, 23, 59, 58));
	EXPECT_EQ(turn.read("Jan  1 00:00:01"), utc(2026, 1, 1, 0, 0, 1));
	EXPECT_EQ(turn.read("Dec 31 23:59:59"), utc(2025, 12, 31, 23, 59, 59));
	EXPECT_EQ(turn.read("Jan  1 00:00:02"), utc(2026, 1, 1, 0, 0, 2));
	EXPECT_EQ(turn.read("Jun 30 12:00:00"), utc(2026, 6, 30, 12, 0, 0));
	// Half a year from the last, the hours tell which year is nearer: from
	// July 2nd at 23:00, the next January 1st at 00:00 is 22 hours nearer.
	TimeReader half(format("syslog"), kNow);
	EXPECT_EQ(half.read("Jul  2 23:00:00"), utc(2026, 7, 2, 23, 0, 0));
	EXPECT_EQ(half.read("Jan  1 00:00:00"), utc(2027, 1, 1, 0, 0, 0));

	TimeReader today(format("syslog"), kNow);
	EXPECT_EQ(today.read("Dec 27 08:59:59"), utc(2026, 12, 27, 8, 59, 59));  // within a day
	TimeReader tomorrow(format("syslog"), kNow);
	EXPECT_EQ(tomorrow.read("Dec 27 09:00:01"), utc(2025, 12, 27, 9, 0, 1));

	// A leap day is read in the nearest year that has one.
	TimeReader leap(format("syslog"), utc(2029, 1, 10, 0, 0, 0));
	EXPECT_EQ(leap.read("Feb 29 10:00:00"), utc(2028, 2, 29, 10, 0, 0));
	EXPECT_EQ(leap.read("Mar  1 10:00:00"), utc(2028, 3, 1, 10, 0, 0));
	EXPECT_EQ(leap.read("Feb 30 10:00:00"), std::nullopt);

	// Other formats without a year infer it the same way.
	TimeReader pattern(format("%d/%m %H:%M:%S"), kNow);
	EXPECT_EQ(pattern.read("31/12 23:59:58"), utc(2025, 12, 31, 23, 59, 58));
	EXPECT_EQ(pattern.read("01/01 00:00:01"), utc(2026, 1, 1, 0, 0, 1));
}

TEST_F(TimeFormats, AFormatIsANameOrAPatternWithADate)
{
	for (const char *good : {"auto", "rfc3339", "syslog", "clf", "unix", "unix-ms", "unix-us",
	                         "unix-ns", "%s", "%b %d %H:%M:%S", "%m/%d"}) {
		TimeFormat f;
		std::string why;
		EXPECT_TRUE(ratelimit::parse_time_format(good, &f, &why)) << good << ": " << why;
	}
	const struct {
		const char *text, *why;
	} bad[] = {
	    {"%Y-%m-%d %Q", "it has the unknown conversion %Q"},
	    {"%Y-%m-%d %", "a '%' ends it"},
	    {"iso", "it is no format's name and has no conversion"},
	    {"100%%", "it is no format's name and has no conversion"},
	    {"%H:%M:%S", "it names no date: a month (%m or %b) and a day (%d), or %s"},
	    {"%Y-%m", "it names no date: a month (%m or %b) and a day (%d), or %s"},
	    {"%d %H:%M", "it names no date: a month (%m or %b) and a day (%d), or %s"},
	};
	for (const auto &b : bad) {
		TimeFormat f;
		std::string why;
		EXPECT_FALSE(ratelimit::parse_time_format(b.text, &f, &why)) << b.text;
		EXPECT_EQ(why, b.why) << b.text;
	}
}

}  // namespace
