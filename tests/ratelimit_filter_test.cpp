// SPDX-License-Identifier: MIT
// ratelimit's filter, reading after reading through the test clock.
#include "support/captured_fd.h"
#include "support/test_clock.h"

#include "line_filter.h"
#include "options.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using ratelimit::Config;
using ratelimit::LineFilter;
using ratelimit::Mode;

// Sets only the mode and its limit; the other fields keep what Config gives them, and a test
// changes those it needs, such as quiet.
Config per_second(int maxpps)
{
	Config config;
	config.mode = Mode::per_second;
	config.maxpps = maxpps;
	return config;
}

// The interval counterpart of per_second(): 0.5 s is written as interval(0, 500000).
Config interval(int64_t sec, int32_t usec)
{
	Config config;
	config.mode = Mode::interval;
	config.interval = {sec, usec};
	return config;
}

// A piece of input and the clock reading at which it is fed. A piece may hold part of a line or
// several lines, but no NUL byte, since run() takes its length as that of a C string.
struct Arrival {
	int64_t sec;
	int32_t usec;
	const char *bytes;
};

// Output and reports share one file, so the test sees them in time order.
std::string run(const Config &config, const std::vector<Arrival> &arrivals)
{
	CapturedFd both;
	LineFilter filter(config, both.fd(), both.fd());
	for (const Arrival &a : arrivals) {
		test_clock::set(a.sec, a.usec);
		// The clock is set just before each piece, so lines that start within it are judged at
		// that piece's time.
		EXPECT_TRUE(filter.feed(a.bytes, std::char_traits<char>::length(a.bytes)));
	}
	// Must come before the contents are read: lines still held back at the end are reported only
	// here.
	EXPECT_TRUE(filter.finish());
	const ratelimit::Account &account = filter.account();
	EXPECT_EQ(account.read, account.passed + account.suppressed);
	return both.contents();
}

class RatelimitFilter : public ::testing::Test {
protected:
	// Tests here count clock reads or let the clock advance by itself, so each one starts from a
	// reset clock.
	void SetUp() override { test_clock::reset(); }
};

TEST_F(RatelimitFilter, PerSecondReportsWhenAWindowOpens)
{
	// c and d exceed the allowance of 2. Their report waits until e opens the next window at 11.0
	// and comes out ahead of e. Nothing follows g, so finish() reports it.
	EXPECT_EQ(run(per_second(2), {{10, 0, "a\n"},
	                              {10, 100000, "b\n"},
	                              {10, 200000, "c\n"},
	                              {10, 999999, "d\n"},
	                              {11, 0, "e\n"},
	                              {11, 500000, "f\n"},
	                              {11, 600000, "g\n"}}),
	          "a\nb\n"
	          "ratelimit: 2 lines suppressed\n"
	          "e\nf\n"
	          "ratelimit: 1 line suppressed\n");
}

TEST_F(RatelimitFilter, PerSecondWithNoAllowanceReportsEveryWindow)
{
	// No line passes here, so it is the opening of a window that triggers a report. c at 11.0
	// reports a and b, d at 13.0 reports c, and finish() reports d.
	EXPECT_EQ(run(per_second(0), {{10, 0, "a\n"},
	                              {10, 500000, "b\n"},
	                              {11, 0, "c\n"},
	                              {13, 0, "d\n"}}),
	          "ratelimit: 2 lines suppressed\n"
	          "ratelimit: 1 line suppressed\n"
	          "ratelimit: 1 line suppressed\n");
}

TEST_F(RatelimitFilter, IntervalReportsWhenTheNextLinePasses)
{
	// In this mode the report waits for a passing line. d comes exactly 0.5 s after a, so it
	// passes and the report on b and c is written before it; f does the same for e.
	EXPECT_EQ(run(interval(0, 500000), {{10, 0, "a\n"},
	                                    {10, 200000, "b\n"},
	                                    {10, 499999, "c\n"},
	                                    {10, 500000, "d\n"},
	                                    {10, 999999, "e\n"},
	                                    {11, 0, "f\n"},
	                                    {11, 100000, "g\n"}}),
	          "a\n"
	          "ratelimit: 2 lines suppressed\n"
	          "d\n"
	          "ratelimit: 1 line suppressed\n"
	          "f\n"
	          "ratelimit: 1 line suppressed\n");
}

TEST_F(RatelimitFilter, QuietKeepsTheAccountButReportsNothing)
{
	Config config = per_second(1);
	// Turns off the reports only; the limit and the counts below work as before.
	config.quiet = true;
	CapturedFd both;
	LineFilter filter(config, both.fd(), both.fd());
	test_clock::set(10, 0);
	// Three lines in a single piece are still three events: a uses up the allowance, b and c are
	// held.
	filter.feed("a\nb\nc\n", 6);
	test_clock::set(11, 0);
	// A new window opens at 11.0, so d passes and e is held, which makes 2 passed and 3 suppressed
	// in all.
	filter.feed("d\ne\n", 4);
	filter.finish();
	EXPECT_EQ(both.contents(), "a\nd\n");
	EXPECT_EQ(filter.account().read, 5u);
	EXPECT_EQ(filter.account().passed, 2u);
	EXPECT_EQ(filter.account().suppressed, 3u);
}

// A line is one event, decided when its first byte arrives, however many
// pieces it comes in.
TEST_F(RatelimitFilter, ALineInPiecesIsOneEvent)
{
	// The second line starts at 10.000001 with the allowance spent, so its remainder is dropped
	// too, although that arrives at 11.0 when a new window could open. The window is opened by the
	// third line, which starts in the same piece, and its ending at 11.000001 follows it out.
	EXPECT_EQ(run(per_second(1), {{10, 0, "fir"},
	                              {10, 1, "st line\nsec"},
	                              {11, 0, "ond line, held back\nthird"},
	                              {11, 1, " line\n"},
	                              {12, 0, "last, no newline"}}),
	          "first line\n"
	          "ratelimit: 1 line suppressed\n"
	          "third line\n"
	          "last, no newline");
	// Four lines arrive in five pieces, so the clock is read once per line and not once per piece.
	EXPECT_EQ(test_clock::reads(), 4u);
}

// Through filter_fd, in blocks smaller than the lines, with every kind of
// byte: passing everything reproduces the input exactly, and a limit keeps
// exactly the first lines.
TEST_F(RatelimitFilter, BinaryInputSurvivesByteForByte)
{
	// A fixed seed gives the same input on each run.
	std::mt19937 rng(7);
	std::string input;
	// About one byte in eight is a newline, which keeps most lines short; the rest are drawn from
	// the whole byte range.
	for (int i = 0; i < 200000; ++i)
		input += static_cast<char>(rng() % 8 == 0 ? '\n' : rng() % 256);
	input += "tail without newline";

	CapturedFd source;
	ASSERT_EQ(pwrite(source.fd(), input.data(), input.size(), 0),
	          static_cast<ssize_t>(input.size()));

	// Sized for the largest block; the smaller sizes use just the front of it.
	std::vector<char> block(65536);
	for (const size_t block_size : {size_t{7}, size_t{4096}, block.size()})
	for (int maxpps : {2147483647, 5}) {
		SCOPED_TRACE(::testing::Message() << "maxpps " << maxpps << ", blocks of " << block_size);
		// The clock then stands still, so the whole input falls into one window and a limit of 5
		// lets exactly five lines through.
		test_clock::set(10, 0);
		CapturedFd out, err;
		LineFilter filter(per_second(maxpps), out.fd(), err.fd());
		// The source is shared by the passes of the loop, and the previous one left its offset at
		// the end.
		ASSERT_EQ(lseek(source.fd(), 0, SEEK_SET), 0);
		ASSERT_EQ(ratelimit::filter_fd(filter, source.fd(), block.data(), block_size),
		          ratelimit::ReadStatus::ok);
		ASSERT_TRUE(filter.finish());

		size_t lines = 0, cut = 0;
		// Works out the expected result from the input alone: lines counts the lines, and cut ends
		// up just past the last one allowed. The unterminated tail counts as a line that ends with
		// the input.
		for (size_t at = 0; at < input.size(); ++lines) {
			const size_t newline = input.find('\n', at);
			at = newline == std::string::npos ? input.size() : newline + 1;
			if (lines < static_cast<size_t>(maxpps))
				cut = at;
		}
		EXPECT_TRUE(out.contents() == input.substr(0, cut));
		EXPECT_EQ(filter.account().read, lines);
		EXPECT_EQ(filter.account().passed, std::min<size_t>(lines, static_cast<size_t>(maxpps)));
		EXPECT_EQ(filter.account().read,
		          filter.account().passed + filter.account().suppressed);
	}
}

// Time moving within one block leaves alternating passing and held lines:
// far more separate pieces of output than fit in one vectored write.
TEST_F(RatelimitFilter, ManyPiecesInOneBlock)
{
	test_clock::set(10, 0);
	// Readings are 0.6 s apart and the interval is 1 s. After a pass, the next line is 0.6 s later
	// and held, and the one after it is 1.2 s later and passes, so the lines with even numbers
	// come out. This relies on one clock read per line.
	test_clock::advance_per_read(600000);
	std::string input, expected;
	for (int i = 0; i < 5000; ++i) {
		const std::string line = "line " + std::to_string(i) + "\n";
		input += line;
		if (i % 2 == 0)
			expected += line;
	}
	Config config = interval(1, 0);
	config.quiet = true;
	CapturedFd out, err;
	LineFilter filter(config, out.fd(), err.fd());
	// Everything goes in as a single block, so the passing pieces pile up within one call.
	ASSERT_TRUE(filter.feed(input.data(), input.size()));
	ASSERT_TRUE(filter.finish());
	EXPECT_TRUE(out.contents() == expected);
	EXPECT_EQ(filter.account().passed, 2500u);
}

TEST_F(RatelimitFilter, WriteErrorIsReportedAndStopsTheFilter)
{
	const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(full, 0);
	CapturedFd err;
	LineFilter filter(per_second(10), full, err.fd());
	// The limit of 10 would pass both lines, so the false result comes from the failed write.
	EXPECT_FALSE(filter.feed("a\nb\n", 4));
	EXPECT_TRUE(filter.failed());
	// The failure sticks: finish() returns false as well, and the check of err below shows that it
	// adds no second message.
	EXPECT_FALSE(filter.finish());
	close(full);
	EXPECT_EQ(err.contents(), "ratelimit: write error: No space left on device\n");
	filter.write_summary();
	// The summary can still be written after a failure, and it counts both lines as passed
	// although neither was stored.
	EXPECT_EQ(err.contents(), "ratelimit: write error: No space left on device\n"
	                          "ratelimit: 2 lines read, 2 passed, 0 suppressed\n");
}

// Digits alone are accepted, up to the largest int: 2147483647 is taken and 2147483648 refused.
// Signs, spaces and trailing letters are refused and not skipped.
TEST(RatelimitOptions, Count)
{
	const struct {
		const char *text;
		bool ok;
		int value;
	} cases[] = {
	    {"0", true, 0},          {"5", true, 5},        {"2147483647", true, 2147483647},
	    {"007", true, 7},        {"2147483648", false, 0}, {"99999999999", false, 0},
	    {"-1", false, 0},           {"+5", false, 0},         {"5x", false, 0},
	    {"", false, 0},             {" 5", false, 0},         {"5 ", false, 0},
	};
	for (const auto &c : cases) {
		// A value that no case expects, so a parser that reports success without storing a result
		// is caught.
		int value = -42;
		EXPECT_EQ(ratelimit::parse_count(c.text, &value), c.ok) << "'" << c.text << "'";
		if (c.ok) {
			EXPECT_EQ(value, c.value) << "'" << c.text << "'";
		}
	}
}

// The fraction is read as a decimal part, not as a count of microseconds: "0.25" gives 250000 and
// "1.000001" gives 1. Digits may be missing on one side of the point but not on both, and a
// seventh decimal is refused, not rounded.
TEST(RatelimitOptions, Seconds)
{
	const struct {
		const char *text;
		bool ok;
		int64_t sec;
		int32_t usec;
	} cases[] = {
	    {"2", true, 2, 0},
	    {"0.25", true, 0, 250000},
	    {"1.000001", true, 1, 1},
	    {"0.999999", true, 0, 999999},
	    {".5", true, 0, 500000},
	    {"3.", true, 3, 0},
	    {"0", true, 0, 0},
	    {"9223372036854775807", true, 9223372036854775807, 0},
	    {"9223372036854775808", false, 0, 0},
	    {"0.1234567", false, 0, 0},
	    {"abc", false, 0, 0},
	    {"", false, 0, 0},
	    {".", false, 0, 0},
	    {"-1", false, 0, 0},
	    {"1e3", false, 0, 0},
	    {"1.5s", false, 0, 0},
	    {"1..5", false, 0, 0},
	};
	for (const auto &c : cases) {
		// Both fields start at -1, which no accepted text yields, so a field left unset shows up.
		oxelns_timeval value = {-1, -1};
		EXPECT_EQ(ratelimit::parse_seconds(c.text, &value), c.ok) << "'" << c.text << "'";
		if (c.ok) {
			EXPECT_EQ(value.tv_sec, c.sec) << "'" << c.text << "'";
			EXPECT_EQ(value.tv_usec, c.usec) << "'" << c.text << "'";
		}
	}
}

}  // namespace
