// SPDX-License-Identifier: MIT
// ratelimit's filter, block after block through a fake Io on the test
// clock: no test sleeps, and every write is seen with the time it happened.
#include "fake_io.h"
#include "support/test_clock.h"

#include "line_filter.h"
#include "parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using ratelimit::Config;
using ratelimit::LineFilter;
using ratelimit::Mode;
using ratelimit::Output;

Config per_second(int maxpps)
{
	Config config;
	config.mode = Mode::per_second;
	config.maxpps = maxpps;
	return config;
}

Config interval(int64_t sec, int32_t usec)
{
	Config config;
	config.mode = Mode::interval;
	config.interval = {sec, usec};
	return config;
}

Config keyed(Config config, const char *fields, int separator = -1)
{
	config.key.kind = ratelimit::KeySpec::Kind::fields;
	EXPECT_TRUE(ratelimit::parse_fields(fields, &config.key.fields));
	config.key.separator = separator;
	return config;
}

// Keyed by what the compiled expression matches, as --key-regex sets it up.
Config keyed_by(Config config, const regex_t &regex)
{
	config.key.kind = ratelimit::KeySpec::Kind::regex;
	config.key.regex = &regex;
	config.key.regex_has_group = regex.re_nsub > 0;
	return config;
}

struct Result {
	std::string both, out, err;
	ratelimit::Account account;
	ratelimit::ReadStatus status;
};

// The whole stream through pump() and finish(), as the tool runs it, with
// standard output and standard error as fds 1 and 2 of the fake.
Result run(const Config &config, FakeIo &io, size_t block = 65536, bool summary = false)
{
	Output out(io, 1), err(io, 2);
	LineFilter filter(config, out, err);
	std::vector<char> buffer(block);
	Result result;
	result.status = ratelimit::pump(filter, io, 0, buffer.data(), buffer.size());
	filter.finish();
	if (summary)
		filter.write_summary();
	result.account = filter.account();
	result.both = io.both();
	result.out = io.written(1);
	result.err = io.written(2);
	EXPECT_EQ(result.account.read, result.account.passed + result.account.suppressed);
	return result;
}

std::string run(const Config &config, const std::vector<FakeIo::Arrival> &arrivals)
{
	FakeIo io(arrivals);
	return run(config, io).both;
}

class RatelimitFilter : public ::testing::Test {
protected:
	void SetUp() override { test_clock::reset(); }
};

TEST_F(RatelimitFilter, PerSecondReportsWhenAWindowOpens)
{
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

// A count is final once its window or interval has run out on the clock:
// it is written then, while the input is idle, not when the next line comes.
TEST_F(RatelimitFilter, ReportsWhenFinalByTheClock)
{
	const struct {
		const char *what;
		Config config;
		int64_t due;  // microseconds
	} cases[] = {
	    {"window", per_second(1), 11000000},
	    {"interval", interval(2, 500000), 12500000},
	    {"keyed window", keyed(per_second(1), "1"), 11000000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		test_clock::reset();
		FakeIo io({{10, 0, "k a\nk b\nk c\n"}, {50, 0, "k d\n"}});
		const Result r = run(c.config, io);
		const char *key = c.config.key.kind == ratelimit::KeySpec::Kind::none ? "" : " for k";
		EXPECT_EQ(r.both, std::string("k a\nratelimit: 2 lines suppressed") + key + "\nk d\n");
		ASSERT_EQ(r.err.empty(), false);
		for (const FakeIo::Write &w : io.writes()) {
			if (w.fd == 2) {
				EXPECT_EQ(w.at, c.due);
			}
		}
	}
}

// With nothing held back there is nothing to wake for: every wait is open.
TEST_F(RatelimitFilter, WakesOnlyWhenACountIsPending)
{
	FakeIo idle({{10, 0, "a\n"}, {20, 0, "b\n"}, {30, 0, "c\n"}});
	run(per_second(5), idle);
	for (const int timeout : idle.timeouts())
		EXPECT_EQ(timeout, -1);

	FakeIo pending({{10, 0, "a\nb\n"}, {20, 0, "c\n"}});
	run(per_second(1), pending);
	EXPECT_EQ(pending.timeouts()[1], 1000);  // the window's end, from 10.0
	EXPECT_EQ(pending.timeouts().back(), -1);
}

// Every line of a block arrived at once: one clock reading for all of them.
TEST_F(RatelimitFilter, OneClockReadingPerBlock)
{
	std::string block;
	for (int i = 0; i < 1000; ++i)
		block += "line " + std::to_string(i) + "\n";
	FakeIo io({{10, 0, block}, {11, 0, block}, {12, 0, block}});
	const Result r = run(per_second(100), io);
	EXPECT_EQ(r.account.read, 3000u);
	EXPECT_EQ(io.refreshes(), 1u + 3u);  // once at the start, then once per block
}

TEST_F(RatelimitFilter, QuietKeepsTheAccountButReportsNothing)
{
	Config config = per_second(1);
	config.quiet = true;
	FakeIo io({{10, 0, "a\nb\nc\n"}, {11, 0, "d\ne\n"}});
	const Result r = run(config, io);
	EXPECT_EQ(r.both, "a\nd\n");
	EXPECT_EQ(r.account.read, 5u);
	EXPECT_EQ(r.account.passed, 2u);
	EXPECT_EQ(r.account.suppressed, 3u);
}

// A line is one event, decided when its first byte arrives, however many
// pieces it comes in.
TEST_F(RatelimitFilter, ALineInPiecesIsOneEvent)
{
	EXPECT_EQ(run(per_second(1), {{10, 0, "fir"},
	                              {10, 1, "st line\nsec"},
	                              {11, 0, "ond line, held back\nthird"},
	                              {11, 1, " line\n"},
	                              {12, 0, "last, no newline"}}),
	          "first line\n"
	          "ratelimit: 1 line suppressed\n"
	          "third line\n"
	          "last, no newline");
	EXPECT_EQ(test_clock::reads(), 4u);
}

// In blocks smaller than the lines, with every kind of byte: passing
// everything reproduces the input exactly, and a limit keeps exactly the
// first lines, keyed or not.
TEST_F(RatelimitFilter, BinaryInputSurvivesByteForByte)
{
	std::mt19937 rng(7);
	std::string input;
	for (int i = 0; i < 200000; ++i)
		input += static_cast<char>(rng() % 8 == 0 ? '\n' : rng() % 256);
	input += "tail without newline";

	for (const size_t block : {size_t{7}, size_t{4096}, size_t{65536}})
		for (const int maxpps : {2147483647, 5})
			for (const bool with_key : {false, true}) {
				SCOPED_TRACE(::testing::Message() << "maxpps " << maxpps << ", blocks of "
				                                  << block << (with_key ? ", one key" : ""));
				test_clock::reset();
				// A key of fields past any line's end: every line has the empty key.
				const Config config = with_key ? keyed(per_second(maxpps), "100000-", 1)
				                               : per_second(maxpps);
				FakeIo io({{10, 0, input}});
				const Result r = run(config, io, block);

				size_t lines = 0, cut = 0;
				for (size_t at = 0; at < input.size(); ++lines) {
					const size_t newline = input.find('\n', at);
					at = newline == std::string::npos ? input.size() : newline + 1;
					if (lines < static_cast<size_t>(maxpps))
						cut = at;
				}
				EXPECT_TRUE(r.out == input.substr(0, cut));
				EXPECT_EQ(r.account.read, lines);
				EXPECT_EQ(r.account.passed, std::min<size_t>(lines, static_cast<size_t>(maxpps)));
			}
}

// Time moving within one block leaves alternating passing and held lines:
// far more separate pieces of output than fit in one vectored write.
TEST_F(RatelimitFilter, ManyPiecesInOneBlock)
{
	test_clock::set(10, 0);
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
	FakeIo io({});
	Output out(io, 1), err(io, 2);
	LineFilter filter(config, out, err);
	filter.feed(input.data(), input.size());
	filter.finish();
	EXPECT_TRUE(io.written(1) == expected);
	EXPECT_EQ(filter.account().passed, 2500u);
}

// A descriptor that is not ready, or takes a few bytes at a time, loses
// nothing and reorders nothing.
TEST_F(RatelimitFilter, NonBlockingAndShortWritesLoseNothing)
{
	std::string input;
	for (int i = 0; i < 3000; ++i)
		input += "event " + std::to_string(i) + "\n";
	FakeIo io({{10, 0, input.substr(0, 20000)}, {10, 1, input.substr(20000)}});
	io.fail_reads_with_eagain(3);
	io.fail_writes_with_eagain(3);
	io.write_at_most(5);
	const Result r = run(per_second(2147483647), io);
	EXPECT_EQ(r.status, ratelimit::ReadStatus::ok);
	EXPECT_TRUE(r.out == input);
	EXPECT_EQ(r.err, "");
}

TEST_F(RatelimitFilter, WriteErrorsStopTheFilterAndTheSummarySaysWhatWasWritten)
{
	const struct {
		const char *what;
		ssize_t room;
		bool then_zero;
		const char *summary;
	} cases[] = {
	    {"full at once", 0, false, "ratelimit: 3 lines read, 3 passed (0 written before the write error), 0 suppressed\n"},
	    {"a line and a half", 6, false, "ratelimit: 3 lines read, 3 passed (1 written before the write error), 0 suppressed\n"},
	    {"a write of nothing", 4, true, "ratelimit: 3 lines read, 3 passed (1 written before the write error), 0 suppressed\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		FakeIo io({{10, 0, "abc\ndef\nghi\n"}, {11, 0, "never read\n"}});
		io.output_room(c.room, c.then_zero);
		const Result r = run(per_second(10), io, 65536, true);
		EXPECT_EQ(r.status, ratelimit::ReadStatus::write_error);
		EXPECT_EQ(r.err, std::string("ratelimit: write error: No space left on device\n") + c.summary);
		EXPECT_EQ(io.reads(), 1u);
	}
}

TEST_F(RatelimitFilter, SummaryCountsInTheSingular)
{
	FakeIo io({{10, 0, "abc"}});
	EXPECT_EQ(run(per_second(5), io, 65536, true).err,
	          "ratelimit: 1 line read, 1 passed, 0 suppressed\n");
}

// Asked to stop, it reads no more, but what it read is filtered and the
// pending count reported.
TEST_F(RatelimitFilter, StopsReadingOnASignal)
{
	FakeIo io({{10, 0, "a\nb\nc\n"}, {10, 1, "never read\n"}});
	io.stop_after_reads(1);
	const Result r = run(per_second(1), io, 65536, true);
	EXPECT_EQ(r.status, ratelimit::ReadStatus::stopped);
	EXPECT_EQ(r.both, "a\nratelimit: 2 lines suppressed\n"
	                  "ratelimit: 3 lines read, 1 passed, 2 suppressed\n");
}

// Sharing one file with the output, a report or the summary after a line
// cut short starts on a line of its own; the output's bytes are untouched.
TEST_F(RatelimitFilter, MessagesAfterAnUnfinishedLineStartOnANewLine)
{
	Config config = keyed(per_second(1), "1");
	config.output_is_errors = true;
	FakeIo io({{10, 0, "x 1\nx 2\ny 3"}});
	const Result r = run(config, io, 65536, true);
	EXPECT_EQ(r.out, "x 1\ny 3");
	EXPECT_EQ(r.both, "x 1\ny 3\nratelimit: 1 line suppressed for x\n"
	                  "ratelimit: 3 lines read, 2 passed, 1 suppressed\n");

	test_clock::reset();
	Config unkeyed = per_second(1);
	unkeyed.output_is_errors = true;
	FakeIo summary({{10, 0, "a\nb\n"}, {11, 0, "cde"}});
	const Result s = run(unkeyed, summary, 65536, true);
	EXPECT_EQ(s.out, "a\ncde");
	EXPECT_EQ(s.both, "a\nratelimit: 1 line suppressed\ncde\n"
	                  "ratelimit: 3 lines read, 2 passed, 1 suppressed\n");
}

TEST_F(RatelimitFilter, KeyedLinesAreLimitedEachByItsKey)
{
	const struct {
		const char *what;
		Config config;
		const char *input;
		const char *both;
	} cases[] = {
	    {"a field split by blanks", keyed(per_second(1), "2"),
	     "1 x a\n2  x b\n3\ty c\n4 y d\n5 z\n",
	     "1 x a\n3\ty c\n5 z\n"
	     "ratelimit: 1 line suppressed for x\nratelimit: 1 line suppressed for y\n"},
	    {"a range keeps its separators", keyed(per_second(1), "2-3"),
	     "1 a  b\n2 a  b\n3 a b\n",
	     "1 a  b\n3 a b\nratelimit: 1 line suppressed for a  b\n"},
	    {"a list, with its separators", keyed(per_second(1), "1,3", ':'),
	     "a:1:b\na:2:b\na:3:c\n",
	     "a:1:b\na:3:c\nratelimit: 1 line suppressed for a:b\n"},
	    {"one separator byte, empty fields", keyed(per_second(1), "2", ':'),
	     "a::1\nb::2\nc:x:3\n",
	     "a::1\nc:x:3\nratelimit: 1 line suppressed for \n"},
	    {"too few fields: the empty key", keyed(per_second(1), "3"),
	     "a b\nc\n\nd e f\n",
	     "a b\nd e f\nratelimit: 2 lines suppressed for \n"},
	    {"to the line's end", keyed(interval(5, 0), "2-"),
	     "1 a b\n2 a b\n3 a\n",
	     "1 a b\n3 a\nratelimit: 1 line suppressed for a b\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		test_clock::reset();
		FakeIo io({{10, 0, c.input}});
		EXPECT_EQ(run(c.config, io).both, c.both);
	}
}

TEST_F(RatelimitFilter, KeyFromARegularExpression)
{
	regex_t with_group, whole;
	ASSERT_EQ(regcomp(&with_group, "client=([0-9.]+)", REG_EXTENDED), 0);
	ASSERT_EQ(regcomp(&whole, "[a-z]+\\[[0-9]+\\]", REG_EXTENDED), 0);
	FakeIo io({{10, 0, "GET / client=10.0.0.1\nGET /a client=10.0.0.1\nGET /b client=10.0.0.2\n"
	                   "no client here\nnor here\n"}});
	EXPECT_EQ(run(keyed_by(per_second(1), with_group), io).both,
	          "GET / client=10.0.0.1\nGET /b client=10.0.0.2\nno client here\n"
	          "ratelimit: 1 line suppressed for 10.0.0.1\nratelimit: 1 line suppressed for \n");

	test_clock::reset();
	FakeIo again({{10, 0, "sshd[12]: a\nsshd[12]: b\ncron[7]: c\n"}});
	EXPECT_EQ(run(keyed_by(per_second(1), whole), again).both,
	          "sshd[12]: a\ncron[7]: c\nratelimit: 1 line suppressed for sshd[12]\n");
	regfree(&with_group);
	regfree(&whole);
}

// A key is known when its last field ends, even if the line goes on into
// the next block; a regular expression sees at most the head of a line.
TEST_F(RatelimitFilter, KeysAcrossBlocksAndLongLines)
{
	const std::string long_tail(200000, 'x');
	FakeIo io({{10, 0, "key1 first"},
	           {10, 1, " half\nkey1 second\nke"},
	           {10, 2, "y2 third\nkey1 " + long_tail},
	           {10, 3, "\n"}});
	const Result r = run(keyed(per_second(1), "1"), io, 4096);
	EXPECT_TRUE(r.out == "key1 first half\nkey2 third\n");
	EXPECT_EQ(r.err, "ratelimit: 2 lines suppressed for key1\n");

	regex_t tail;
	ASSERT_EQ(regcomp(&tail, "END$", REG_EXTENDED), 0);
	test_clock::reset();
	// Past the head the regex never looks: both long lines have the empty key.
	FakeIo longer({{10, 0, long_tail + "END\n" + long_tail + "END\nshort END\n"}});
	const Result l = run(keyed_by(per_second(1), tail), longer, 65536);
	EXPECT_EQ(l.account.passed, 2u);
	EXPECT_EQ(l.err, "ratelimit: 1 line suppressed for \n");
	regfree(&tail);
}

TEST_F(RatelimitFilter, KeysInReportsCannotMoveTheCursorOrFakeALine)
{
	EXPECT_EQ(ratelimit::printable_key(std::string("a\x1b[2J\\b\n\x7f\xff", 10)),
	          "a\\x1b[2J\\x5cb\\x0a\\x7f\\xff");
	const std::string long_key(100, 'k');
	EXPECT_EQ(ratelimit::printable_key(long_key), std::string(64, 'k') + "...");

	FakeIo io({{10, 0, std::string("\x1b[31mred a\n\x1b[31mred b\n")}});
	EXPECT_EQ(run(keyed(per_second(1), "1"), io).err,
	          "ratelimit: 1 line suppressed for \\x1b[31mred\n");
}

TEST_F(RatelimitFilter, KeysBeyondTheCapShareOneLimit)
{
	Config config = keyed(per_second(1), "1");
	config.max_keys = 2;
	FakeIo io({{10, 0, "a 1\nb 1\nc 1\nd 1\na 2\ne 1\n"}, {11, 500000, "f 1\n"}});
	const Result r = run(config, io);
	EXPECT_EQ(r.both,
	          "a 1\nb 1\n"
	          "ratelimit: more than 2 keys at once; the rest share one limit\n"
	          "c 1\n"
	          "ratelimit: 1 line suppressed for a\n"
	          "ratelimit: 2 lines suppressed beyond 2 keys\n"
	          "f 1\n");
}

TEST_F(RatelimitFilter, ExemptLinesPassOutsideEveryLimit)
{
	regex_t exempt;
	ASSERT_EQ(regcomp(&exempt, "^ERROR", REG_EXTENDED), 0);
	for (const bool with_key : {false, true}) {
		SCOPED_TRACE(with_key ? "keyed" : "unkeyed");
		test_clock::reset();
		Config config = with_key ? keyed(per_second(1), "2") : per_second(1);
		config.exempt = &exempt;
		FakeIo io({{10, 0, "info k a\nERROR k b\ninfo k c\nERROR k d\n"}});
		const Result r = run(config, io, 65536, true);
		EXPECT_EQ(r.out, "info k a\nERROR k b\nERROR k d\n");
		EXPECT_EQ(r.account.read, 4u);
		EXPECT_EQ(r.account.passed, 3u);
		EXPECT_EQ(r.account.suppressed, 1u);
	}
	regfree(&exempt);
}

// Dropping a record once it can no longer change a decision changes
// nothing: a long random keyed stream, with and without dropping, gives the
// same output and the same reports at the same times, and the reports add
// up to the suppressed count.
TEST_F(RatelimitFilter, DroppingRecordsChangesNoDecision)
{
	std::mt19937 rng(11);
	std::vector<FakeIo::Arrival> arrivals;
	int64_t at = 1000000000;
	for (int block = 0; block < 3000; ++block) {
		at += static_cast<int64_t>(rng() % 4 == 0 ? rng() % 3000000 : rng() % 20000);
		std::string bytes;
		const int lines = 1 + static_cast<int>(rng() % 20);
		for (int i = 0; i < lines; ++i)
			bytes += "k" + std::to_string(rng() % 50) + " line\n";
		arrivals.push_back({at / 1000000, static_cast<int32_t>(at % 1000000), bytes});
	}
	for (const Config &base : {keyed(per_second(3), "1"), keyed(interval(0, 700000), "1")}) {
		std::vector<FakeIo::Write> logs[2];
		uint64_t suppressed = 0;
		for (const bool keep : {false, true}) {
			test_clock::reset();
			Config config = base;
			config.keep_records = keep;
			FakeIo io(arrivals);
			const Result r = run(config, io);
			logs[keep] = io.writes();
			suppressed = r.account.suppressed;
			EXPECT_GT(r.account.suppressed, 1000u);
		}
		ASSERT_EQ(logs[0].size(), logs[1].size());
		uint64_t reported = 0;
		for (size_t i = 0; i < logs[0].size(); ++i) {
			EXPECT_EQ(logs[0][i].fd, logs[1][i].fd) << i;
			EXPECT_EQ(logs[0][i].at, logs[1][i].at) << i;
			ASSERT_EQ(logs[0][i].bytes, logs[1][i].bytes) << i;
			unsigned long long n;
			if (logs[0][i].fd == 2 && std::sscanf(logs[0][i].bytes.c_str(), "ratelimit: %llu", &n) == 1)
				reported += n;
		}
		EXPECT_EQ(reported, suppressed);
	}
}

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
		int value = -42;
		EXPECT_EQ(ratelimit::parse_count(c.text, &value), c.ok) << "'" << c.text << "'";
		if (c.ok) {
			EXPECT_EQ(value, c.value) << "'" << c.text << "'";
		}
	}
}

TEST(RatelimitOptions, TimeSpans)
{
	using ratelimit::SpanError;
	const struct {
		const char *text;
		SpanError error;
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
	    {"1.50000000000000000000000", SpanError::none, 1, 500000},
	    {"0.001ms", SpanError::none, 0, 1},
	    {"9223372036854", SpanError::none, 9223372036854, 0},
	    {"9223372036855", SpanError::too_large, 0, 0},
	    {"9223372036854775808", SpanError::too_large, 0, 0},
	    {"106751992d", SpanError::too_large, 0, 0},
	    {"-1", SpanError::negative, 0, 0},
	    {"abc", SpanError::malformed, 0, 0},
	    {"", SpanError::malformed, 0, 0},
	    {".", SpanError::malformed, 0, 0},
	    {"1e3", SpanError::malformed, 0, 0},
	    {"1 s", SpanError::malformed, 0, 0},
	    {"1..5", SpanError::malformed, 0, 0},
	    {"5sec", SpanError::malformed, 0, 0},
	};
	for (const auto &c : cases) {
		oxelns_timeval value = {-1, -1};
		EXPECT_EQ(ratelimit::parse_span(c.text, &value), c.error) << "'" << c.text << "'";
		if (c.error == SpanError::none) {
			EXPECT_EQ(value.tv_sec, c.sec) << "'" << c.text << "'";
			EXPECT_EQ(value.tv_usec, c.usec) << "'" << c.text << "'";
		}
	}
}

TEST(RatelimitOptions, FieldLists)
{
	const struct {
		const char *text;
		bool ok;
		std::vector<std::pair<size_t, size_t>> fields;
	} cases[] = {
	    {"2", true, {{2, 2}}},
	    {"1,3", true, {{1, 1}, {3, 3}}},
	    {"2-4", true, {{2, 4}}},
	    {"3-", true, {{3, 0}}},
	    {"1,4-", true, {{1, 1}, {4, 0}}},
	    {"0", false, {}},
	    {"2-1", false, {}},
	    {"x", false, {}},
	    {"", false, {}},
	    {"1,", false, {}},
	    {"-3", false, {}},
	};
	for (const auto &c : cases) {
		std::vector<ratelimit::FieldRange> fields;
		EXPECT_EQ(ratelimit::parse_fields(c.text, &fields), c.ok) << "'" << c.text << "'";
		if (!c.ok)
			continue;
		ASSERT_EQ(fields.size(), c.fields.size()) << c.text;
		for (size_t i = 0; i < fields.size(); ++i) {
			EXPECT_EQ(fields[i].first, c.fields[i].first) << c.text;
			EXPECT_EQ(fields[i].last, c.fields[i].second) << c.text;
		}
	}
}

}  // namespace
