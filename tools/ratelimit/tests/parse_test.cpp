// SPDX-License-Identifier: MIT
// The option values ratelimit parses: counts, time spans and field lists,
// each against a table of what is taken and what is refused.
#include "parse.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The rows sit on both sides of the largest int: 2147483647 is taken and 2147483648 refused.
// Signs, blanks on either side and trailing letters are refused, while leading zeros are taken.
TEST(RatelimitParse, Count)
{
	const struct {
		const char *text;
		bool ok;
		int value;
	} cases[] = {
	    {"0", true, 0},   {"5", true, 5},           {"2147483647", true, 2147483647},
	    {"007", true, 7}, {"2147483648", false, 0}, {"99999999999", false, 0},
	    {"-1", false, 0}, {"+5", false, 0},         {"5x", false, 0},
	    {"", false, 0},   {" 5", false, 0},         {"5 ", false, 0},
	};
	for (const auto &c : cases) {
		// No row expects -42, so a parser that says yes without storing a value is caught.
		int value = -42;
		EXPECT_EQ(ratelimit::parse_count(c.text, &value), c.ok) << "'" << c.text << "'";
		// The value of a refused row is filler and is not compared; nor is anything demanded of
		// what the parser leaves there.
		if (c.ok) {
			EXPECT_EQ(value, c.value) << "'" << c.text << "'";
		}
	}
}

TEST(RatelimitParse, TimeSpans)
{
	using ratelimit::SpanError;
	// The largest span is INT64_MAX microseconds, 9223372036854.775807 seconds. In days, 106751991
	// is 9223372022400 seconds and fits, while one day more does not. The last row adds two such
	// spans, so each part fits and only the sum is too large.
	const struct {
		const char *text;
		// The exact reason is part of each row, so a text refused for the wrong cause fails as
		// well. Rows with an error carry zeros for the time, which are not compared.
		SpanError error;
		// Seconds and the microseconds left over, summed across parts: "1h 1m 1s 1ms 1us" is 3600
		// + 60 + 1 = 3661 seconds and 1000 + 1 = 1001 microseconds.
		int64_t sec;
		int32_t usec;
	} cases[] = {
	    {"2", SpanError::none, 2, 0},
	    {"0.25", SpanError::none, 0, 250000},
	    {".5", SpanError::none, 0, 500000},
	    {"3.", SpanError::none, 3, 0},
	    {"1.000001", SpanError::none, 1, 1},
	    {"250ms", SpanError::none, 0, 250000},
	    {"1.5m", SpanError::none, 90, 0},
	    {"2min", SpanError::none, 120, 0},
	    {"2h", SpanError::none, 7200, 0},
	    {"0.5s", SpanError::none, 0, 500000},
	    {"1d", SpanError::none, 86400, 0},
	    {"7us", SpanError::none, 0, 7},
	    {"1.5us", SpanError::too_fine, 0, 0},
	    {"0.0000005", SpanError::too_fine, 0, 0},
	    {"0.1234567", SpanError::too_fine, 0, 0},
	    {"1.9999999999999999999", SpanError::too_fine, 0, 0},   // 19 digits
	    {"1.99999999999999999999", SpanError::too_fine, 0, 0},  // 20, past 64 bits
	    {"1.50000000000000000000000", SpanError::none, 1, 500000},
	    {"0.001ms", SpanError::none, 0, 1},
	    {"9223372036854", SpanError::none, 9223372036854, 0},
	    {"9223372036854.775807", SpanError::none, 9223372036854, 775807},  // the largest
	    {"9223372036854.775808", SpanError::too_large, 0, 0},
	    {"0.000001", SpanError::none, 0, 1},  // the smallest
	    {"1us", SpanError::none, 0, 1},
	    {"9223372036855", SpanError::too_large, 0, 0},
	    {"9223372036854775808", SpanError::too_large, 0, 0},
	    {"106751992d", SpanError::too_large, 0, 0},
	    {"-1", SpanError::negative, 0, 0},
	    {"-0", SpanError::malformed, 0, 0},
	    {"-", SpanError::malformed, 0, 0},
	    {"-x", SpanError::malformed, 0, 0},
	    {"--1", SpanError::malformed, 0, 0},
	    {"abc", SpanError::malformed, 0, 0},
	    {"", SpanError::malformed, 0, 0},
	    {".", SpanError::malformed, 0, 0},
	    {"1e3", SpanError::malformed, 0, 0},
	    {"1..5", SpanError::malformed, 0, 0},
	    // As systemd writes them: long unit names, several parts, blanks.
	    {"5sec", SpanError::none, 5, 0},
	    {"1 s", SpanError::none, 1, 0},
	    {"30 seconds", SpanError::none, 30, 0},
	    {"1second", SpanError::none, 1, 0},
	    {"1min30s", SpanError::none, 90, 0},
	    {"1min 30s", SpanError::none, 90, 0},
	    {"2h 5min", SpanError::none, 7500, 0},
	    {"1h 1m 1s 1ms 1us", SpanError::none, 3661, 1001},
	    {"1.5 hours", SpanError::none, 5400, 0},
	    {"2 weeks 1 day", SpanError::none, 1296000, 0},
	    // Each unit by each of its names.
	    {"1week 1w 1weeks", SpanError::none, 3 * 604800, 0},
	    {"1day 1d 1days", SpanError::none, 3 * 86400, 0},
	    {"1hour 1hr 1h 1hours", SpanError::none, 4 * 3600, 0},
	    {"1minute 1min 1minutes", SpanError::none, 3 * 60, 0},
	    {"1hr", SpanError::none, 3600, 0},
	    {"3msec 4usec", SpanError::none, 0, 3004},
	    {" 5s ", SpanError::none, 5, 0},
	    {"5 ", SpanError::none, 5, 0},
	    {"1min 30", SpanError::malformed, 0, 0},
	    {"1 2", SpanError::malformed, 0, 0},
	    {"5s5", SpanError::malformed, 0, 0},
	    {"5S", SpanError::malformed, 0, 0},
	    {"1h-5min", SpanError::malformed, 0, 0},
	    {"min", SpanError::malformed, 0, 0},
	    {"5 secs", SpanError::malformed, 0, 0},
	    {"1s 0.5us", SpanError::too_fine, 0, 0},
	    {"0.5us; 1s", SpanError::malformed, 0, 0},  // malformed first, though too fine too
	    {".5\t\t\tus\x05\t15x", SpanError::malformed, 0, 0},
	    {"106751991d 106751991d", SpanError::too_large, 0, 0},
	};
	for (const auto &c : cases) {
		// Set afresh for each row to a time no row expects, so neither an unwritten result nor one
		// left from the row before can pass.
		oxelns_timeval value = {-1, -1};
		EXPECT_EQ(ratelimit::parse_span(c.text, &value), c.error) << "'" << c.text << "'";
		if (c.error == SpanError::none) {
			// The two halves are compared apart, which pins the split as well as the total: "1.5m"
			// must be 90 seconds and 0 microseconds, and "3msec 4usec" 0 and 3004. The fuzzer's
			// sum would not tell a different split from this one.
			EXPECT_EQ(value.tv_sec, c.sec) << "'" << c.text << "'";
			EXPECT_EQ(value.tv_usec, c.usec) << "'" << c.text << "'";
		}
	}
}

// Besides the forms taken, the rows hold the limits: fields count from 1, 1048576 is the last
// number allowed at either end of a range, a range may not run backwards, and an empty item is
// refused, not skipped.
TEST(RatelimitParse, FieldLists)
{
	const struct {
		const char *text;
		bool ok;
		// First and last field of each item, in the order written. A single field has the same
		// number twice, and a last of 0 is an open end, so "1,4-" is {1, 1} and {4, 0}.
		std::vector<std::pair<size_t, size_t>> fields;
	} cases[] = {
	    {"2", true, {{2, 2}}},
	    {"1,3", true, {{1, 1}, {3, 3}}},
	    {"2-4", true, {{2, 4}}},
	    {"3-", true, {{3, 0}}},
	    {"2-2", true, {{2, 2}}},
	    {"1048576", true, {{1048576, 1048576}}},  // the largest field number
	    {"1048577", false, {}},
	    {"1-1048577", false, {}},
	    {"1,4-", true, {{1, 1}, {4, 0}}},
	    {"0", false, {}},
	    {"2-1", false, {}},
	    {"x", false, {}},
	    {"", false, {}},
	    {"1,", false, {}},
	    {"-3", false, {}},
	};
	for (const auto &c : cases) {
		// A new list for each row, so that the size compared below counts this row's fields only.
		std::vector<ratelimit::FieldRange> fields;
		EXPECT_EQ(ratelimit::parse_fields(c.text, &fields), c.ok) << "'" << c.text << "'";
		if (!c.ok)
			continue;
		// This has to be an ASSERT: the loop runs to the parsed size and indexes the expected list
		// with it, so a longer result would read past the end. A failure here leaves the test, and
		// the rows after it are not run.
		ASSERT_EQ(fields.size(), c.fields.size()) << c.text;
		for (size_t i = 0; i < fields.size(); ++i) {
			EXPECT_EQ(fields[i].first, c.fields[i].first) << c.text;
			EXPECT_EQ(fields[i].last, c.fields[i].second) << c.text;
		}
	}
}

}  // namespace
