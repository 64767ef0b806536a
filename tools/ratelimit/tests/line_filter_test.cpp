// SPDX-License-Identifier: MIT
// ratelimit's filter, block after block through a fake Io whose clock the
// test scripts: no test sleeps, and every write is seen with the time it
// happened.
#include "fake_io.h"
#include "model_shared_limits.h"

#include "line_filter.h"
#include "parse.h"
#include "pattern.h"
#include "reports.h"
#include "stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ratelimit::Config;
using ratelimit::LineFilter;
using ratelimit::Mode;
using ratelimit::Output;
using ratelimit::Pattern;
using ratelimit::Reporter;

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

std::unique_ptr<Pattern> compiled(const char *text)
{
	std::string reason;
	std::unique_ptr<Pattern> pattern = Pattern::compile(text, &reason);
	EXPECT_NE(pattern, nullptr) << text << ": " << reason;
	return pattern;
}

// Keyed by what the compiled expression matches, as --key-regex sets it up.
Config keyed_by(Config config, const Pattern &pattern)
{
	config.key.kind = ratelimit::KeySpec::Kind::regex;
	config.key.regex = &pattern;
	return config;
}

struct Result {
	std::string both, out, err;
	ratelimit::Account account;
	ratelimit::ReadStatus status;
};

// The whole stream through pump() and finish(), as the tool runs it, with
// standard output and standard error as fds 1 and 2 of the fake.
Result run(const Config &config, FakeIo &io, size_t block = 65536, bool summary = false,
           ratelimit::KeyTable::Retention retention = ratelimit::KeyTable::Retention::drop_expired,
           LineFilter::Checks checks = LineFilter::Checks::extend_held)
{
	Output out(io, 1), err(io, 2);
	Reporter reporter(out, err, config.output_is_errors);
	LineFilter filter(config, out, reporter, retention, checks);
	std::vector<char> buffer(block);
	Result result;
	result.status = ratelimit::pump(filter, io, 0, buffer.data(), buffer.size());
	if (config.wait && result.status != ratelimit::ReadStatus::stopped &&
	    !ratelimit::settle_in_turn(filter, io))
		result.status = ratelimit::ReadStatus::stopped;
	filter.finish(result.status == ratelimit::ReadStatus::stopped);
	if (summary) {
		reporter.summary(filter.account());
		reporter.top_keys(filter.top_keys(10));
	}
	result.account = filter.account();
	result.both = io.both();
	result.out = io.written(1);
	result.err = io.written(2);
	EXPECT_EQ(result.account.read,
	          result.account.passed + result.account.suppressed + result.account.unpassed);
	return result;
}

std::string run(const Config &config, const std::vector<FakeIo::Arrival> &arrivals)
{
	FakeIo io(arrivals);
	return run(config, io).both;
}

TEST(RatelimitFilter, PerSecondReportsWhenAWindowOpens)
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

// -n N/SPAN: fixed windows of any span, opened by the first line after the
// last one ended, every line counted.  The checks run on the tool's clock
// scaled so that SPAN reads as one second: a window ends at most
// SPAN/1,000,000 early (rounded up to a microsecond), never late.  Against a
// plain model of exact windows, with no line in that last sliver; each
// report comes when its window ends by the clock, as a wait in whole
// milliseconds sees it.
TEST(RatelimitFilter, WindowsOfAnySpanAgainstAPlainModel)
{
	std::mt19937_64 rng(23);
	for (const int64_t span :
	     {int64_t{1000}, int64_t{100000}, int64_t{7000003}, int64_t{30000000},
	      int64_t{60000000}, ratelimit::WindowScale::max_span}) {
		SCOPED_TRACE(span);
		const int64_t sliver = (span + 999999) / 1000000;
		const int limit = 1 + static_cast<int>(rng() % 4);
		std::vector<FakeIo::Arrival> arrivals;
		std::string expected_out;
		std::vector<std::pair<int64_t, uint64_t>> held;  // window end, lines held
		bool open = false;
		int64_t end = 0, at = 1000000000;
		int count = 0;
		for (int block = 0; block < 400; ++block) {
			at += static_cast<int64_t>(rng() % 8 == 0
			                               ? rng() % static_cast<uint64_t>(2 * span)
			                               : rng() % static_cast<uint64_t>(span / 3));
			if (open && at < end && at >= end - sliver)
				at = end;
			if (!open || at >= end) {
				open = true;
				end = at + span;
				count = 0;
				held.push_back({end, 0});
			}
			std::string bytes;
			for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i) {
				const std::string line =
				    std::to_string(block) + "." + std::to_string(i) + "\n";
				bytes += line;
				if (++count <= limit)
					expected_out += line;
				else
					++held.back().second;
			}
			arrivals.push_back(
			    {at / 1000000, static_cast<int32_t>(at % 1000000), bytes});
		}
		Config config = per_second(limit);
		config.window.span = span;
		FakeIo io(arrivals);
		const Result r = run(config, io);
		EXPECT_EQ(r.out, expected_out);
		std::vector<std::pair<int64_t, uint64_t>> reports;
		for (const FakeIo::Write &w : io.writes()) {
			unsigned long long n;
			if (w.fd == 2 && std::sscanf(w.bytes.c_str(), "ratelimit: %llu", &n) == 1)
				reports.push_back({w.at, n});
		}
		std::vector<std::pair<int64_t, uint64_t>> due;
		for (const auto &window : held)
			if (window.second > 0)
				due.push_back(window);
		ASSERT_EQ(reports.size(), due.size());
		for (size_t i = 0; i < due.size(); ++i) {
			EXPECT_EQ(reports[i].second, due[i].second) << i;
			if (i + 1 < due.size() ||
			    due[i].first <= at) {  // not the one the end reports
				EXPECT_LT(reports[i].first, due[i].first + 1000) << i;
				EXPECT_GE(reports[i].first, due[i].first - sliver) << i;
			}
		}
	}
}

TEST(RatelimitFilter, PerSecondWithNoAllowanceReportsEveryWindow)
{
	EXPECT_EQ(run(per_second(0),
	              {{10, 0, "a\n"}, {10, 500000, "b\n"}, {11, 0, "c\n"}, {13, 0, "d\n"}}),
	          "ratelimit: 2 lines suppressed\n"
	          "ratelimit: 1 line suppressed\n"
	          "ratelimit: 1 line suppressed\n");
}

TEST(RatelimitFilter, IntervalReportsWhenTheNextLinePasses)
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
TEST(RatelimitFilter, ReportsWhenFinalByTheClock)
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
		FakeIo io({{10, 0, "k a\nk b\nk c\n"}, {50, 0, "k d\n"}});
		const Result r = run(c.config, io);
		const char *key =
		    c.config.key.kind == ratelimit::KeySpec::Kind::none ? "" : " for k";
		EXPECT_EQ(r.both,
		          std::string("k a\nratelimit: 2 lines suppressed") + key + "\nk d\n");
		ASSERT_EQ(r.err.empty(), false);
		for (const FakeIo::Write &w : io.writes()) {
			if (w.fd == 2) {
				EXPECT_EQ(w.at, c.due);
			}
		}
	}
}

// With nothing held back there is nothing to wake for: every wait is open.
// With a count pending, the wait ends when its window does.
TEST(RatelimitFilter, WakesOnlyWhenACountIsPending)
{
	FakeIo idle({{10, 0, "a\n"}, {20, 0, "b\n"}, {30, 0, "c\n"}});
	run(per_second(5), idle);
	ASSERT_FALSE(idle.timeouts().empty());
	for (const int timeout : idle.timeouts())
		EXPECT_EQ(timeout, -1);

	FakeIo pending({{10, 0, "a\nb\n"}, {20, 0, "c\n"}});
	run(per_second(1), pending);
	const std::vector<int> &waits = pending.timeouts();
	// Before the first block, after it (b held until 11.0), and after the report.
	ASSERT_GE(waits.size(), 3u);
	EXPECT_EQ(waits[0], -1);
	EXPECT_EQ(waits[1], 1000);  // the window's end, from 10.0
	EXPECT_EQ(waits.back(), -1);
}

// Asked to stop while the output only needs a moment, it still writes all
// it can at once, and never waits for the output to take more.
TEST(RatelimitFilter, AStopStillWritesWhatTheOutputTakesAtOnce)
{
	FakeIo io({{10, 0, "a\nb\n"}, {10, 1, "never read\n"}});
	io.stop_after_reads(1);
	io.fail_writes_with_eagain(2);
	const Result r = run(per_second(5), io, 65536, true);
	EXPECT_EQ(r.out, "a\nb\n");
	EXPECT_EQ(r.err, "ratelimit: 2 lines read, 2 passed, 0 suppressed\n");
	ASSERT_FALSE(io.output_timeouts_after_stop().empty());
	for (const int timeout : io.output_timeouts_after_stop())
		EXPECT_EQ(timeout, 0);
}

// A wait that a signal ends (the end of a stop, SIGCONT) counts the time
// left afresh from a new reading, not from the reading before the stop: the
// report is due at the window's end however long the stop.
TEST(RatelimitFilter, AWaitAfterAStopCountsTheTimeLeftAfresh)
{
	FakeIo io({{10, 0, "a\nb\n"}, {20, 0, "c\n"}});
	io.interrupt_wait(2, 800000);  // the wait for the window's end, at 10.0
	const Result r = run(per_second(1), io);
	const std::vector<int> &waits = io.timeouts();
	ASSERT_GE(waits.size(), 3u);
	EXPECT_EQ(waits[1], 1000);
	EXPECT_EQ(waits[2], 200);  // from 10.8
	for (const FakeIo::Write &w : io.writes())
		if (w.fd == 2) {
			EXPECT_EQ(w.at, 11000000);
		}
	EXPECT_EQ(r.err, "ratelimit: 1 line suppressed\n");
}

// Asked to stop while the output takes nothing, it does not wait for it:
// the reports and the summary still go out, which says how many passed
// lines were written.
TEST(RatelimitFilter, AStopDoesNotWaitForABlockedOutput)
{
	FakeIo io({{10, 0, "a\nb\nc\n"}, {10, 1, "never read\n"}});
	io.block_output();
	const Result r = run(per_second(2), io, 65536, true);
	EXPECT_EQ(r.status, ratelimit::ReadStatus::stopped);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err,
	          "ratelimit: 1 line suppressed\n"
	          "ratelimit: 3 lines read, 2 passed (0 written before the stop), 1 suppressed\n");
	for (const int timeout : io.output_timeouts_after_stop())
		EXPECT_EQ(timeout, 0);
}

// Every line of a block arrived at once and is checked at one reading,
// however fast the clock runs meanwhile: a second per reading would open a
// window for each line read at a reading of its own.
TEST(RatelimitFilter, ALineIsCheckedAtItsBlocksReading)
{
	std::string block;
	for (int i = 0; i < 1000; ++i)
		block += "line " + std::to_string(i) + "\n";
	for (const bool keyed_run : {false, true}) {
		SCOPED_TRACE(keyed_run ? "keyed" : "unkeyed");
		FakeIo io({{10, 0, block}, {20, 0, block}, {30, 0, block}});
		io.advance_per_reading(1000000);
		const Result r = run(keyed_run ? keyed(per_second(100), "1") : per_second(100), io);
		EXPECT_EQ(r.account.read, 3000u);
		EXPECT_EQ(r.account.passed, 300u);
	}
}

TEST(RatelimitFilter, QuietKeepsTheAccountButReportsNothing)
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
TEST(RatelimitFilter, ALineInPiecesIsOneEvent)
{
	FakeIo io({{10, 0, "fir"},
	           {10, 1, "st line\nsec"},
	           {11, 0, "ond line, held back\nthird"},
	           {11, 1, " line\n"},
	           {12, 0, "last, no newline"}});
	const Result r = run(per_second(1), io);
	EXPECT_EQ(r.both,
	          "first line\n"
	          "ratelimit: 1 line suppressed\n"
	          "third line\n"
	          "last, no newline");
	EXPECT_EQ(r.account.read, 4u);
}

// In blocks smaller than the lines, with every kind of byte: passing
// everything reproduces the input exactly, and a limit keeps exactly the
// first lines, keyed or not.
TEST(RatelimitFilter, BinaryInputSurvivesByteForByte)
{
	std::mt19937 rng(7);
	std::string input;
	for (int i = 0; i < 200000; ++i)
		input += static_cast<char>(rng() % 8 == 0 ? '\n' : rng() % 256);
	input += "tail without newline";

	for (const size_t block : {size_t{7}, size_t{4096}, size_t{65536}})
		for (const int maxpps : {2147483647, 5})
			for (const bool with_key : {false, true}) {
				SCOPED_TRACE(::testing::Message()
				             << "maxpps " << maxpps << ", blocks of " << block
				             << (with_key ? ", one key" : ""));
				// A key of fields past any line's end: every line has the empty key.
				const Config config = with_key
				                          ? keyed(per_second(maxpps), "100000-", 1)
				                          : per_second(maxpps);
				FakeIo io({{10, 0, input}});
				const Result r = run(config, io, block);

				size_t lines = 0, cut = 0;
				for (size_t at = 0; at < input.size(); ++lines) {
					const size_t newline = input.find('\n', at);
					at = newline == std::string::npos ? input.size()
					                                  : newline + 1;
					if (lines < static_cast<size_t>(maxpps))
						cut = at;
				}
				EXPECT_TRUE(r.out == input.substr(0, cut));
				EXPECT_EQ(r.account.read, lines);
				EXPECT_EQ(r.account.passed,
				          std::min<size_t>(lines, static_cast<size_t>(maxpps)));
			}
}

// Keys that alternate between passing and held leave far more separate
// pieces of output in one block than fit in one vectored write.
TEST(RatelimitFilter, ManyPiecesInOneBlock)
{
	std::string input, expected;
	for (int i = 0; i < 5000; ++i) {
		const std::string line =
		    "k" + std::to_string(i / 2) + " line " + std::to_string(i) + "\n";
		input += line;
		if (i % 2 == 0)
			expected += line;
	}
	Config config = keyed(per_second(1), "1");
	config.quiet = true;
	FakeIo io({{10, 0, input}});
	const Result r = run(config, io);
	EXPECT_TRUE(r.out == expected);
	EXPECT_EQ(r.account.passed, 2500u);
}

// A descriptor that is not ready, or takes a few bytes at a time, loses
// nothing and reorders nothing.
TEST(RatelimitFilter, NonBlockingAndShortWritesLoseNothing)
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

// Writes that take one byte, or stop one byte into a piece, over far more
// pieces than one vectored write holds: every byte still goes out once, in
// order.
TEST(RatelimitFilter, ShortWritesOverManyPiecesLoseNothing)
{
	std::string input, expected;
	for (int i = 0; i < 1200; ++i) {
		const std::string line =
		    "k" + std::to_string(i / 2) + " " + std::to_string(i) + "\n";
		input += line;
		if (i % 2 == 0)
			expected += line;
	}
	for (const size_t most : {size_t{1}, size_t{2}, size_t{7}}) {
		SCOPED_TRACE(most);
		Config config = keyed(per_second(1), "1");
		config.quiet = true;
		FakeIo io({{10, 0, input}});
		io.write_at_most(most);
		const Result r = run(config, io);
		EXPECT_TRUE(r.out == expected);
	}
}

// A byte at a time, the lines written in full are counted exactly: each
// by the write that takes its newline.
TEST(RatelimitFilter, OneByteWritesCountTheLinesWritten)
{
	for (const ssize_t room : {ssize_t{3}, ssize_t{4}, ssize_t{5}}) {
		SCOPED_TRACE(room);
		FakeIo io({{10, 0, "ab\ncd\nef\n"}, {11, 0, "gh\n"}});
		io.write_at_most(1);
		io.output_room(room);
		const Result r = run(per_second(10), io, 65536, true);
		const std::string written = std::to_string(room >= 6 ? 2 : 1);
		EXPECT_NE(r.err.find("(" + written + " written before the write error)"),
		          std::string::npos)
		    << r.err;
	}
}

// When the wait for the output to take more fails, that is a write error.
TEST(RatelimitFilter, AFailedWaitForTheOutputIsAWriteError)
{
	FakeIo io({{10, 0, "a\nb\n"}});
	io.fail_writes_with_eagain(1);
	io.fail_output_poll();
	const Result r = run(per_second(5), io, 65536, true);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(
	    r.err,
	    "ratelimit: write error: Cannot allocate memory\n"
	    "ratelimit: 2 lines read, 2 passed (0 written before the write error), 0 suppressed\n");
}

TEST(RatelimitFilter, WriteErrorsStopTheFilterAndTheSummarySaysWhatWasWritten)
{
	const struct {
		const char *what;
		ssize_t room;
		bool then_zero;
		const char *summary;
	} cases[] = {
	    {"full at once", 0, false,
	     "ratelimit: 3 lines read, 3 passed (0 written before the write error), 0 suppressed\n"},
	    {"a line and a half", 6, false,
	     "ratelimit: 3 lines read, 3 passed (1 written before the write error), 0 suppressed\n"},
	    {"a write of nothing", 4, true,
	     "ratelimit: 3 lines read, 3 passed (1 written before the write error), 0 suppressed\n"},
	    {"after the whole block", 12, false,
	     "ratelimit: 4 lines read, 4 passed (3 written before the write error), 0 suppressed\n"},
	};
	for (const bool with_key : {false, true})
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.what) + (with_key ? ", keyed" : ""));
			const bool whole_block = c.room == 12;
			FakeIo io({{10, 0, "abc\ndef\nghi\n"},
			           {11, 0, whole_block ? "jkl\n" : "never read\n"},
			           {12, 0, "never read\n"}});
			io.output_room(c.room, c.then_zero);
			// Keyed, each passed line is queued apart, and the pieces joined.
			const Result r = run(with_key ? keyed(per_second(10), "1") : per_second(10),
			                     io, 65536, true);
			EXPECT_EQ(r.status, ratelimit::ReadStatus::write_error);
			EXPECT_EQ(r.err,
			          std::string("ratelimit: write error: No space left on device\n") +
			              c.summary);
			EXPECT_EQ(io.reads(), whole_block ? 2u : 1u);
		}
}

// Keyed lines that pass go out in runs, broken by a held line: each run
// counts its own lines written.
TEST(RatelimitFilter, LinesWrittenAreCountedRunByRun)
{
	FakeIo io({{10, 0, "a 1\nb 1\na 2\nc 1\n"}, {11, 0, "x 1\n"}});
	io.output_room(12, false);  // the three lines of the first block that pass
	const Result r = run(keyed(per_second(1), "1"), io, 65536, true);
	EXPECT_EQ(r.status, ratelimit::ReadStatus::write_error);
	EXPECT_EQ(r.err,
	          "ratelimit: 1 line suppressed for a\n"
	          "ratelimit: write error: No space left on device\n"
	          "ratelimit: 5 lines read, 4 passed (3 written before the write error), "
	          "1 suppressed\n");
}

// A keyed line that two reads cut is written as one line.
TEST(RatelimitFilter, ALineAcrossReadsCountsOnceWritten)
{
	FakeIo io({{10, 0, "abc"}, {10, 0, "\nd 1\n"}, {11, 0, "x\n"}});
	io.output_room(8, false);  // the first two lines
	const Result r = run(keyed(per_second(10), "1"), io, 65536, true);
	EXPECT_EQ(r.status, ratelimit::ReadStatus::write_error);
	EXPECT_EQ(r.err,
	          "ratelimit: write error: No space left on device\n"
	          "ratelimit: 3 lines read, 3 passed (2 written before the write error), "
	          "0 suppressed\n");
}

// A last keyed line without a newline is decided at the end of input; when
// the output has no room left for it, that is a write error too.
TEST(RatelimitFilter, ALastLineDecidedAtTheEndCanFailToBeWritten)
{
	FakeIo io({{10, 0, "a 1\nb"}});
	io.output_room(4);
	const Result r = run(keyed(per_second(10), "1"), io, 65536, true);
	EXPECT_EQ(r.out, "a 1\n");
	EXPECT_EQ(
	    r.err,
	    "ratelimit: write error: No space left on device\n"
	    "ratelimit: 2 lines read, 2 passed (1 written before the write error), 0 suppressed\n");
}

// The lines written in full are counted by their newlines: a passed line
// that went out in pieces, a head held over from one block or the start of
// a line that goes on in the next, counts only once its newline is written.
TEST(RatelimitFilter, APassedLineInPiecesCountsAsWrittenOnlyWhole)
{
	const struct {
		const char *what;
		std::vector<FakeIo::Arrival> arrivals;
		ssize_t room;
	} cases[] = {
	    {"a head held over a block", {{10, 0, "ke"}, {10, 1, "y abc\n"}, {10, 2, "x 1\n"}}, 7},
	    {"a line that goes on", {{10, 0, "k abc"}, {10, 1, "def\n"}, {10, 2, "x 1\n"}}, 5},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		FakeIo io(c.arrivals);
		io.output_room(c.room);
		const Result r = run(keyed(per_second(10), "1"), io, 65536, true);
		EXPECT_NE(r.err.find(" passed (0 written before the write error)"),
		          std::string::npos)
		    << r.err;
	}
}

TEST(RatelimitFilter, SummaryCountsInTheSingular)
{
	FakeIo io({{10, 0, "abc"}});
	EXPECT_EQ(run(per_second(5), io, 65536, true).err,
	          "ratelimit: 1 line read, 1 passed, 0 suppressed\n");
}

// Asked to stop, it reads no more, but what it read is filtered and the
// pending count reported.
TEST(RatelimitFilter, StopsReadingOnASignal)
{
	FakeIo io({{10, 0, "a\nb\nc\n"}, {10, 1, "never read\n"}});
	io.stop_after_reads(1);
	const Result r = run(per_second(1), io, 65536, true);
	EXPECT_EQ(r.status, ratelimit::ReadStatus::stopped);
	EXPECT_EQ(r.both,
	          "a\nratelimit: 2 lines suppressed\n"
	          "ratelimit: 3 lines read, 1 passed, 2 suppressed\n");
}

// A stop that cuts the last line short leaves it undecided when its key, or
// whether it is exempt, is not yet known: "lin" may be the start of "line",
// so it is held and counted, and the summary says so.  A line whose key is
// known is decided as it begins; at the end of the input, the last line is
// whole.
TEST(RatelimitFilter, ALineCutByAStopIsHeldWhenItsKeyIsNotKnown)
{
	const std::unique_ptr<Pattern> word = compiled("^([a-z]*)"), other = compiled("^x");
	Config by_json = per_second(1);
	by_json.key.kind = ratelimit::KeySpec::Kind::json;
	by_json.key.members = {{"k"}};
	Config exempting = per_second(1);
	exempting.exempt = other.get();
	const struct {
		const char *name;
		Config config;
		std::string lines, fragment;
	} cases[] = {
	    {"fields", keyed(per_second(1), "1"), "line x\nline x\nline x\n", "lin"},
	    {"regex", keyed_by(per_second(1), *word), "line x\nline x\nline x\n", "lin"},
	    {"json", by_json, "{\"k\":\"line\"}\n{\"k\":\"line\"}\n", "{\"k\":\"lin"},
	    {"exempt", exempting, "line\nline\n", "x"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Config config = c.config;
		config.window.span = 100LL * 86400 * 1000000;
		FakeIo stopped({{10, 0, c.lines}, {10, 1, c.fragment}, {10, 2, "e\n"}});
		stopped.stop_after_reads(2);
		const Result r = run(config, stopped, 65536, true);
		EXPECT_EQ(r.out, c.lines.substr(0, c.lines.find('\n') + 1));
		EXPECT_EQ(r.account.cut, 1u);
		EXPECT_NE(r.err.find(" suppressed (1 cut short by the stop)\n"), std::string::npos)
		    << r.err;
		// Ended by the input, the fragment is the whole last line.
		FakeIo ended({{10, 0, c.lines}, {10, 1, c.fragment}});
		const Result e = run(config, ended, 65536, true);
		EXPECT_EQ(e.account.cut, 0u);
		EXPECT_EQ(e.out, c.lines.substr(0, c.lines.find('\n') + 1) + c.fragment);
	}
	// Unkeyed, a line is decided as it begins: the stop changes nothing.
	FakeIo unkeyed({{10, 0, "a\n"}, {10, 1, "b"}, {10, 2, "c\n"}});
	unkeyed.stop_after_reads(2);
	const Result u = run(per_second(2), unkeyed, 65536, true);
	EXPECT_EQ(u.out, "a\nb");
	EXPECT_EQ(u.account.cut, 0u);
}

// Sharing one file with the output, a report or the summary after a line
// cut short starts on a line of its own; the output's bytes are untouched.
TEST(RatelimitFilter, MessagesAfterAnUnfinishedLineStartOnANewLine)
{
	Config config = keyed(per_second(1), "1");
	config.output_is_errors = true;
	FakeIo io({{10, 0, "x 1\nx 2\ny 3"}});
	const Result r = run(config, io, 65536, true);
	EXPECT_EQ(r.out, "x 1\ny 3");
	EXPECT_EQ(r.both,
	          "x 1\ny 3\nratelimit: 1 line suppressed for x\n"
	          "ratelimit: 3 lines read, 2 passed, 1 suppressed\n");

	Config unkeyed = per_second(1);
	unkeyed.output_is_errors = true;
	FakeIo summary({{10, 0, "a\nb\n"}, {11, 0, "cde"}});
	const Result s = run(unkeyed, summary, 65536, true);
	EXPECT_EQ(s.out, "a\ncde");
	// After a whole line, none is added.
	FakeIo whole({{10, 0, "ab\ncd\n"}});
	Config shared = per_second(1);
	shared.output_is_errors = true;
	EXPECT_EQ(run(shared, whole).both, "ab\nratelimit: 1 line suppressed\n");
	EXPECT_EQ(s.both,
	          "a\nratelimit: 1 line suppressed\ncde\n"
	          "ratelimit: 3 lines read, 2 passed, 1 suppressed\n");
}

TEST(RatelimitFilter, KeyedLinesAreLimitedEachByItsKey)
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
	    {"a range keeps its separators", keyed(per_second(1), "2-3"), "1 a  b\n2 a  b\n3 a b\n",
	     "1 a  b\n3 a b\nratelimit: 1 line suppressed for a  b\n"},
	    {"a list, with its separators", keyed(per_second(1), "1,3", ':'),
	     "a:1:b\na:2:b\na:3:c\n", "a:1:b\na:3:c\nratelimit: 1 line suppressed for a:b\n"},
	    {"one separator byte, empty fields", keyed(per_second(1), "2", ':'),
	     "a::1\nb::2\nc:x:3\n", "a::1\nc:x:3\nratelimit: 1 line suppressed without a key\n"},
	    {"too few fields: the empty key", keyed(per_second(1), "3"), "a b\nc\n\nd e f\n",
	     "a b\nd e f\nratelimit: 2 lines suppressed without a key\n"},
	    {"to the line's end", keyed(interval(5, 0), "2-"), "1 a b\n2 a b\n3 a\n",
	     "1 a b\n3 a\nratelimit: 1 line suppressed for a b\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		FakeIo io({{10, 0, c.input}});
		EXPECT_EQ(run(c.config, io).both, c.both);
	}
}

TEST(RatelimitFilter, KeyFromARegularExpression)
{
	const std::unique_ptr<Pattern> with_group = compiled("client=([0-9.]+)");
	const std::unique_ptr<Pattern> whole = compiled("[a-z]+\\[[0-9]+\\]");
	FakeIo io({{10, 0,
	            "GET / client=10.0.0.1\nGET /a client=10.0.0.1\nGET /b client=10.0.0.2\n"
	            "no client here\nnor here\n"}});
	EXPECT_EQ(
	    run(keyed_by(per_second(1), *with_group), io).both,
	    "GET / client=10.0.0.1\nGET /b client=10.0.0.2\nno client here\n"
	    "ratelimit: 1 line suppressed for 10.0.0.1\nratelimit: 1 line suppressed without a key\n");

	FakeIo again({{10, 0, "sshd[12]: a\nsshd[12]: b\ncron[7]: c\n"}});
	EXPECT_EQ(run(keyed_by(per_second(1), *whole), again).both,
	          "sshd[12]: a\ncron[7]: c\nratelimit: 1 line suppressed for sshd[12]\n");
}

// JSON lines keyed by a member, however reads cut them, CRLF or not; a line
// longer than the head is cut JSON, and has no key.
TEST(RatelimitFilter, KeysFromJsonMembers)
{
	Config config = per_second(1);
	config.key.kind = ratelimit::KeySpec::Kind::json;
	config.key.members = {{"unit"}};
	const std::string long_line =
	    "{\"unit\":\"big\",\"m\":\"" + std::string(70000, 'x') + "\"}\n";
	const std::string input =
	    "{\"unit\":\"cron\",\"m\":1}\n{\"m\":2,\"unit\":\"cron\"}\r\n"
	    "{\"unit\":\"sshd\"}\n{\"unit\":\"cron\"}\n" +
	    long_line + long_line + "not json\n";
	for (const size_t block : {size_t{65536}, size_t{7}}) {
		FakeIo io({{10, 0, input}});
		const Result r = run(config, io, block);
		EXPECT_EQ(r.out, "{\"unit\":\"cron\",\"m\":1}\n{\"unit\":\"sshd\"}\n" + long_line);
		EXPECT_EQ(r.err,
		          "ratelimit: 2 lines suppressed for cron\n"
		          "ratelimit: 2 lines suppressed without a key\n");
	}
}

// Every group forms the key, in order, unless --key-groups picks some; a
// group that takes no part is empty.  Joined groups are escaped so that two
// lists of groups never make one key.
TEST(RatelimitFilter, KeysFromSeveralGroups)
{
	const std::unique_ptr<Pattern> two = compiled("^([a-z]+)(\\[[0-9]+\\])?: ([A-Z]+)");
	const std::unique_ptr<Pattern> split = compiled("^([^=]*)=(.*)$");
	const struct {
		const char *what;
		const Pattern &pattern;
		const char *groups;
		const char *input;
		const char *err;
	} cases[] = {
	    {"all groups, one taking no part", *two, "",
	     "cron[1]: A\ncron[1]: A\ncron[2]: A\ncron: A\ncron: A\n",
	     "ratelimit: 1 line suppressed for cron\\x1f[1]\\x1fA\n"
	     "ratelimit: 1 line suppressed for cron\\x1f\\x1fA\n"},
	    {"the groups picked", *two, "1,3", "cron[1]: A\ncron[2]: A\ncron: B\n",
	     "ratelimit: 1 line suppressed for cron\\x1fA\n"},
	    {"one group picked, as it stands", *two, "3", "a: X\nb: X\n",
	     "ratelimit: 1 line suppressed for X\n"},
	    {"joiners inside groups are escaped", *split, "",
	     "a\x1f"
	     "b=c\na=b\x1f"
	     "c\na\x1f"
	     "b=c\n",
	     "ratelimit: 1 line suppressed for a\\x1e\\x1f"
	     "b\\x1f"
	     "c\n"},
	    {"one group is its bytes, a joiner too", *split, "2",
	     "a=b\x1f"
	     "c\nz=b\x1f"
	     "c\n",
	     "ratelimit: 1 line suppressed for b\\x1f"
	     "c\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Config config = keyed_by(per_second(0), c.pattern);
		if (*c.groups != '\0') {
			ASSERT_TRUE(ratelimit::parse_fields(c.groups, &config.key.groups));
		}
		config.maxpps = 1;
		FakeIo io({{10, 0, c.input}});
		EXPECT_EQ(run(config, io).err, c.err);
	}
}

// A CR that ends a line is no part of its key; the line passes unchanged.
TEST(RatelimitFilter, ACarriageReturnEndingALineIsNotInItsKey)
{
	const std::unique_ptr<Pattern> last = compiled("([a-z]+)$");
	for (const Config &config :
	     {keyed(per_second(1), "3", ','), keyed(per_second(1), "3-", ','),
	      keyed_by(per_second(1), *last)}) {
		for (const size_t block : {size_t{1}, size_t{65536}}) {
			FakeIo io({{10, 0, "a,b,c\r\na,q,c\r\na,q,c\r"}});
			const Result r = run(config, io, block);
			EXPECT_EQ(r.out, "a,b,c\r\n");
			EXPECT_EQ(r.err, "ratelimit: 2 lines suppressed for c\n") << block;
		}
	}
	// A line that is only a CR has no key, as an empty line has none.
	FakeIo io({{10, 0, "\r\n\n"}});
	EXPECT_EQ(run(keyed(per_second(1), "1"), io).err,
	          "ratelimit: 1 line suppressed without a key\n");
}

// A key is known when its last field ends, even if the line goes on into
// the next block; a regular expression sees at most the head of a line.
TEST(RatelimitFilter, KeysAcrossBlocksAndLongLines)
{
	const std::string long_tail(200000, 'x');
	FakeIo io({{10, 0, "key1 first"},
	           {10, 1, " half\nkey1 second\nke"},
	           {10, 2, "y2 third\nkey1 " + long_tail},
	           {10, 3, "\n"}});
	const Result r = run(keyed(per_second(1), "1"), io, 4096);
	EXPECT_TRUE(r.out == "key1 first half\nkey2 third\n");
	EXPECT_EQ(r.err, "ratelimit: 2 lines suppressed for key1\n");

	const std::unique_ptr<Pattern> tail = compiled("END$");
	// Past the head the regex never looks: both long lines have the empty key.
	FakeIo longer({{10, 0, long_tail + "END\n" + long_tail + "END\nshort END\n"}});
	const Result l = run(keyed_by(per_second(1), *tail), longer, 65536);
	EXPECT_EQ(l.account.passed, 2u);
	EXPECT_EQ(l.err, "ratelimit: 1 line suppressed without a key\n");
}

// A head cut from a longer line is matched as a head: $ does not match at
// the cut.  A line exactly as long as the head is whole, and $ matches at
// its end, whether its newline comes in the same block or the next.
TEST(RatelimitFilter, DollarDoesNotMatchWhereAHeadIsCut)
{
	const std::unique_ptr<Pattern> ends_in_a = compiled("a$");
	const std::string exact(ratelimit::kLineHead - 1, 'x'), longer = exact + "ab";
	for (const size_t block : {size_t{4096}, ratelimit::kLineHead, size_t{200000}}) {
		SCOPED_TRACE(block);
		Config config = per_second(0);
		config.exempt = ends_in_a.get();
		FakeIo io({{10, 0, exact + "a\n" + longer + "\n" + exact + "a"}});
		const Result r = run(config, io, block);
		EXPECT_EQ(r.account.passed, 2u);  // the two that end in a; not the cut one
		EXPECT_EQ(r.account.suppressed, 1u);
	}
}

// Read one byte at a time, or cut anywhere, a key and an exemption are the
// same as in one block: a key cut by a read is whole when it repeats.
TEST(RatelimitFilter, KeysAndExemptionsDoNotDependOnHowReadsCutThem)
{
	const std::unique_ptr<Pattern> error = compiled("^ERROR");
	const std::string input = "key1 a\nkey1 b\nERROR key1 c\nkey2 d\nkey2 e\n";
	std::string expected;
	for (const size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{65536}}) {
		SCOPED_TRACE(block);
		Config config = keyed(per_second(1), "1");
		config.exempt = error.get();
		FakeIo io({{10, 0, input}});
		const Result r = run(config, io, block);
		EXPECT_EQ(r.out, "key1 a\nERROR key1 c\nkey2 d\n");
		EXPECT_EQ(
		    r.err,
		    "ratelimit: 1 line suppressed for key1\nratelimit: 1 line suppressed for key2\n");
	}
}

// While input is idle, every key's count is reported when its own window
// ends, each at its time.
TEST(RatelimitFilter, ReportsOfSeveralKeysWhileInputIsIdle)
{
	FakeIo io({{10, 0, "a 1\na 2\n"}, {10, 500000, "b 1\nb 2\nb 3\n"}, {30, 0, "c\n"}});
	run(keyed(per_second(1), "1"), io);
	std::vector<std::pair<int64_t, std::string>> reports;
	for (const FakeIo::Write &w : io.writes())
		if (w.fd == 2)
			reports.emplace_back(w.at, w.bytes);
	EXPECT_EQ(reports, (std::vector<std::pair<int64_t, std::string>>{
	                       {11000000, "ratelimit: 1 line suppressed for a\n"},
	                       {11500000, "ratelimit: 2 lines suppressed for b\n"}}));
}

// A count due further off than poll can wait in one go is waited for in
// the longest waits poll takes.
TEST(RatelimitFilter, WaitsLongerThanPollTakesAreCutToTheLongest)
{
	FakeIo io({{10, 0, "a\nb\n"}, {100, 0, "c\n"}});
	run(interval(30 * 86400, 0), io);  // 30 days: past INT_MAX milliseconds
	ASSERT_GE(io.timeouts().size(), 2u);
	EXPECT_EQ(io.timeouts()[1], INT_MAX);
	// A microsecond past INT_MAX milliseconds, which would round up past it.
	FakeIo edge({{10, 0, "a\nb\n"}, {100, 0, "c\n"}});
	run(interval(2147483, 647001), edge);
	ASSERT_GE(edge.timeouts().size(), 2u);
	EXPECT_EQ(edge.timeouts()[1], INT_MAX);
}

TEST(RatelimitFilter, KeysInReportsCannotMoveTheCursorOrFakeALine)
{
	EXPECT_EQ(ratelimit::printable_key(std::string("a\x1b[2J\\b\n\x7f\xff", 10)),
	          "a\\x1b[2J\\x5cb\\x0a\\x7f\\xff");
	const std::string long_key(100, 'k');
	EXPECT_EQ(ratelimit::printable_key(long_key), std::string(64, 'k') + "...");
	EXPECT_EQ(ratelimit::printable_key(std::string(64, 'k')), std::string(64, 'k'));

	FakeIo io({{10, 0, std::string("\x1b[31mred a\n\x1b[31mred b\n")}});
	EXPECT_EQ(run(keyed(per_second(1), "1"), io).err,
	          "ratelimit: 1 line suppressed for \\x1b[31mred\n");
}

TEST(RatelimitFilter, FileNamesInMessagesAreQuotedWhenTheyMustBe)
{
	const struct {
		std::string name, shown;
	} cases[] = {
	    {"plain.log", "plain.log"},
	    {"with space", "with space"},
	    {"a\x1b[2Jb", "'a'$'\\033''[2Jb'"},
	    {"tab\there", "'tab'$'\\t''here'"},
	    {"it's\n", "'it'\\''s'$'\\n'"},
	    {"\xff", "$'\\377'"},
	    {"\x7f", "$'\\177'"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ratelimit::quoted_name(c.name), c.shown) << c.shown;
}

// Under an interval of zero every line passes, and a key's record can
// change nothing: none is kept, so no notice of the cap comes, however the
// reads split the input.
TEST(RatelimitFilter, AnIntervalOfZeroKeepsNoKeys)
{
	std::string input;
	for (int i = 0; i < 50; ++i)
		input += "k" + std::to_string(i) + "\n";
	for (const size_t block : {size_t{3}, size_t{65536}}) {
		Config config = keyed(interval(0, 0), "1");
		config.max_keys = 5;
		FakeIo io({{10, 0, input}});
		const Result r = run(config, io, block);
		EXPECT_EQ(r.out, input);
		EXPECT_EQ(r.err, "") << block;
	}
}

TEST(RatelimitFilter, KeysBeyondTheCapShareOneLimit)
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

// --limit: a key's class is its own limit.  Each class's keys decide, and
// are reported, as they would alone under that class's limit as the
// default: classes of other spans and counts in the same stream change
// nothing, however their windows and reports interleave.  (A report comes
// within the millisecond a wait for its deadline takes, which the other
// classes' deadlines move.)
TEST(RatelimitFilter, KeysOfAClassDecideAsUnderTheirOwnLimitAlone)
{
	std::mt19937_64 rng(41);
	const std::unique_ptr<Pattern> errors = compiled("^e"), slow = compiled("^(s|e9)");
	for (const Mode mode : {Mode::per_second, Mode::interval}) {
		SCOPED_TRACE(mode == Mode::per_second ? "per second" : "interval");
		ratelimit::KeyClass error_class, slow_class;
		error_class.pattern = errors.get();  // first: e9 is one of them
		error_class.maxpps = 4;
		error_class.window.span = 7000003;
		error_class.interval = {0, 300000};
		slow_class.pattern = slow.get();
		slow_class.maxpps = 1;
		slow_class.window.span = 60000000;
		slow_class.interval = {45, 0};
		Config config =
		    keyed(mode == Mode::per_second ? per_second(2) : interval(2, 0), "1");
		config.window.span = 1000;  // the default's windows: a millisecond
		config.key_classes = {error_class, slow_class};
		std::vector<FakeIo::Arrival> arrivals;
		std::map<char, std::vector<FakeIo::Arrival>> alone;  // by class: e, s, d
		int64_t at = 1000000000;
		for (int block = 0; block < 600; ++block) {
			at += static_cast<int64_t>(rng() % 10 == 0 ? rng() % 90000000
			                                           : rng() % 700000);
			std::map<char, std::string> parts;
			std::string bytes;
			for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i) {
				const char kind = "esd"[rng() % 3];
				const std::string key =
				    std::string(1, kind) + std::to_string(rng() % 10);
				const std::string line = key + " " + std::to_string(block) + "\n";
				bytes += line;
				parts[key == "e9" ? 'e' : kind] += line;
			}
			arrivals.push_back(
			    {at / 1000000, static_cast<int32_t>(at % 1000000), bytes});
			for (const auto &[kind, part] : parts)  // an empty read would be the end
				alone[kind].push_back(
				    {at / 1000000, static_cast<int32_t>(at % 1000000), part});
		}
		// Each stream ends at the same time, where what is pending is reported.
		for (std::vector<FakeIo::Arrival> *stream :
		     {&arrivals, &alone['e'], &alone['s'], &alone['d']})
			stream->push_back({at / 1000000, static_cast<int32_t>(at % 1000000), ""});
		FakeIo io(arrivals);
		const Result together = run(config, io);
		std::map<std::string, std::vector<int64_t>> reports,
		    reports_alone;  // when, by text
		for (const FakeIo::Write &w : io.writes())
			if (w.fd == 2)
				reports[w.bytes].push_back(w.at);
		uint64_t suppressed = 0;
		for (const auto &[kind, own] : alone) {
			Config single = config;
			single.key_classes.clear();
			if (kind != 'd') {
				const ratelimit::KeyClass &c =
				    kind == 'e' ? error_class : slow_class;
				single.maxpps = c.maxpps;
				single.window = c.window;
				single.interval = c.interval;
			}
			FakeIo own_io(own);
			const Result r = run(single, own_io);
			suppressed += r.account.suppressed;
			std::string lines_of_kind;
			size_t from = 0;
			for (size_t nl; (nl = together.out.find('\n', from)) != std::string::npos;
			     from = nl + 1) {
				const std::string line = together.out.substr(from, nl + 1 - from);
				if ((line.rfind("e9 ", 0) == 0 ? 'e' : line[0]) == kind)
					lines_of_kind += line;
			}
			EXPECT_EQ(lines_of_kind, r.out) << kind;
			for (const FakeIo::Write &w : own_io.writes())
				if (w.fd == 2)
					reports_alone[w.bytes].push_back(w.at);
		}
		EXPECT_EQ(together.account.suppressed, suppressed);
		EXPECT_GT(suppressed, 300u);
		ASSERT_EQ(reports.size(), reports_alone.size());
		for (auto &[text, times] : reports) {
			std::vector<int64_t> &times_alone = reports_alone[text];
			std::sort(times.begin(), times.end());
			std::sort(times_alone.begin(), times_alone.end());
			ASSERT_EQ(times.size(), times_alone.size()) << text;
			for (size_t i = 0; i < times.size(); ++i)
				EXPECT_LT(std::abs(times[i] - times_alone[i]), 1000) << text;
		}
	}
}

// Keys beyond --max-keys have no record to class: they share the one
// record beyond the cap, under the default limit.
TEST(RatelimitFilter, KeysBeyondTheCapShareTheDefaultLimit)
{
	const std::unique_ptr<Pattern> errors = compiled("^error");
	ratelimit::KeyClass error_class;
	error_class.pattern = errors.get();
	error_class.maxpps = 100;
	Config config = keyed(per_second(1), "1");
	config.key_classes = {error_class};
	config.max_keys = 1;
	FakeIo io({{10, 0, "error1 a\nerror1 b\nerror2 a\nerror2 b\nerror1 c\n"}});
	EXPECT_EQ(run(config, io).both,
	          "error1 a\nerror1 b\n"
	          "ratelimit: more than 1 key at once; the rest share one limit\n"
	          "error2 a\nerror1 c\n"
	          "ratelimit: 1 line suppressed beyond 1 key\n");
}

// Under -i 0 no key keeps a record, since none could change a decision:
// so too for the keys of a class of an interval of zero, and however reads
// cut the lines, the cap is never reached.
// Every one of the 255 classes a record can name is its own: here the
// 200th, past what seven bits would hold.
TEST(RatelimitFilter, TheLastClassesAreTheirOwn)
{
	const std::unique_ptr<Pattern> never = compiled("^never$"), k = compiled("^k$");
	Config config = keyed(per_second(100), "1");
	for (int i = 1; i <= 200; ++i) {
		ratelimit::KeyClass c;
		c.pattern = i == 200 ? k.get() : never.get();
		c.maxpps = i == 200 ? 1 : 50;
		config.key_classes.push_back(c);
	}
	EXPECT_EQ(run(config, {{10, 0, "k\nk\nk\n"}}), "k\nratelimit: 2 lines suppressed for k\n");
}

TEST(RatelimitFilter, AClassOfAnIntervalOfZeroKeepsNoKeys)
{
	const std::unique_ptr<Pattern> slow = compiled("^a");
	ratelimit::KeyClass slow_class;
	slow_class.pattern = slow.get();
	slow_class.interval = {0, 750000};
	Config config = keyed(interval(0, 0), "1");
	config.key_classes = {slow_class};
	config.max_keys = 1;
	for (const size_t block : {size_t{65536}, size_t{4}}) {
		FakeIo io({{10, 0, "b 1\nc 1\nd 1\na 1\na 2\n"}});
		EXPECT_EQ(run(config, io, block).both,
		          "b 1\nc 1\nd 1\na 1\nratelimit: 1 line suppressed for a\n")
		    << block;
	}
}

// Enough keys live for the table to fetch records ahead of the line being
// decided: each key's first line passes and its later ones are held, CRLF
// endings or not, however reads cut the lines.
TEST(RatelimitFilter, ALargeTableDecidesAsASmallOne)
{
	constexpr int kKeys = 450000;
	std::mt19937 rng(5);
	std::string input, expected;
	for (int round = 0; round < 2; ++round)
		for (int64_t k = 0; k < kKeys; ++k) {
			const std::string line = "k" + std::to_string(k * 7919 % kKeys) +
			                         (rng() % 4 == 0 ? " x\r\n" : " y\n");
			input += line;
			if (round == 0)
				expected += line;
		}
	Config config = keyed(per_second(1), "1");
	config.max_keys = kKeys;
	config.quiet = true;
	for (const size_t block : {size_t{65536}, size_t{4093}}) {
		FakeIo io({{7, 0, input}});
		const Result r = run(config, io, block);
		EXPECT_EQ(r.account.passed, static_cast<uint64_t>(kKeys));
		EXPECT_EQ(r.account.suppressed, static_cast<uint64_t>(kKeys));
		EXPECT_TRUE(r.out == expected) << block;
	}
}

// A flood of a few heavy keys among many that each send two lines, one
// window a second: the summary names the ten keys with the most lines held
// back, exactly, though records come and go and reports are quiet.  Two long
// keys that show the same are counted apart.
TEST(RatelimitFilter, TheSummaryNamesWhoFlooded)
{
	Config config = keyed(per_second(1), "1");
	config.quiet = true;
	config.top_keys = true;
	config.max_keys = 1000;
	const std::string long_key(70, 'x');
	const auto heavy = [&](int k) {
		return k == 10   ? std::string()
		       : k >= 11 ? long_key + std::to_string(k)
		                 : "h" + std::to_string(k);
	};
	std::vector<FakeIo::Arrival> arrivals;
	for (int s = 0; s < 100; ++s) {
		std::string block;
		for (int k = 1; k <= 12; ++k)
			for (int line = 0; line <= k; ++line)
				block += heavy(k) + "\n";
		for (int j = 0; j < 100; ++j)
			block += "l" + std::to_string(s) + "_" + std::to_string(j) + " 1\n" + "l" +
			         std::to_string(s) + "_" + std::to_string(j) + " 2\n";
		arrivals.push_back({10 + s, 0, block});
	}
	FakeIo io(arrivals);
	const std::string shown_long = ratelimit::printable_key(long_key + "11");
	EXPECT_EQ(run(config, io, 65536, true).err,
	          "ratelimit: 29000 lines read, 11200 passed, 17800 suppressed\n"
	          "ratelimit:   " +
	              shown_long +
	              "  1200 suppressed\n"
	              "ratelimit:   " +
	              shown_long +
	              "  1100 suppressed\n"
	              "ratelimit:   1000 suppressed without a key\n"
	              "ratelimit:   h9  900 suppressed\n"
	              "ratelimit:   h8  800 suppressed\n"
	              "ratelimit:   h7  700 suppressed\n"
	              "ratelimit:   h6  600 suppressed\n"
	              "ratelimit:   h5  500 suppressed\n"
	              "ratelimit:   h4  400 suppressed\n"
	              "ratelimit:   h3  300 suppressed\n");

	// One line held is named too.
	FakeIo one({{10, 0, "a\na\nb\n"}});
	EXPECT_EQ(run(config, one, 65536, true).err,
	          "ratelimit: 3 lines read, 2 passed, 1 suppressed\n"
	          "ratelimit:   a  1 suppressed\n");
}

// A key that took over a counter shows what is certain and what may be.
TEST(RatelimitFilter, ACountThatMayBeOverSaysByHowMuch)
{
	FakeIo io({});
	Output out(io, 1), err(io, 2);
	Reporter reporter(out, err, false);
	reporter.top_keys({{"a\x1b", 7, 0}, {"b", 5, 4}, {"c", 3, 1}});
	EXPECT_EQ(io.written(2),
	          "ratelimit:   a\\x1b  7 suppressed\n"
	          "ratelimit:   b  1 to 5 suppressed\n"
	          "ratelimit:   c  2 to 3 suppressed\n");
}

TEST(RatelimitFilter, ExemptLinesPassOutsideEveryLimit)
{
	const std::unique_ptr<Pattern> exempt = compiled("^ERROR");
	for (const bool with_key : {false, true}) {
		SCOPED_TRACE(with_key ? "keyed" : "unkeyed");
		Config config = with_key ? keyed(per_second(1), "2") : per_second(1);
		config.exempt = exempt.get();
		FakeIo io({{10, 0, "info k a\nERROR k b\ninfo k c\nERROR k d\n"}});
		const Result r = run(config, io, 65536, true);
		EXPECT_EQ(r.out, "info k a\nERROR k b\nERROR k d\n");
		EXPECT_EQ(r.account.read, 4u);
		EXPECT_EQ(r.account.passed, 3u);
		EXPECT_EQ(r.account.suppressed, 1u);
	}
}

// Dropping a record once it can no longer change a decision changes
// nothing: a long random keyed stream, with and without dropping, gives the
// same output and the same reports at the same times, and the reports add
// up to the suppressed count.
// Lines that a block's reading is known to hold are counted without a call
// of the check: over random limits, exempt or not, arrival times (from
// zero, several blocks at one time), line lengths (longer than a read, too)
// and read sizes, the output, each write's time and the counts are those of
// one call per line.
// The same writes at the same times, and the same counts, as when every
// line goes through one check on its own.
void expect_as_one_check_per_line(const Config &config,
                                  const std::vector<FakeIo::Arrival> &arrivals, size_t block)
{
	FakeIo fast_io(arrivals), slow_io(arrivals);
	const Result fast = run(config, fast_io, block, true);
	const Result slow =
	    run(config, slow_io, block, true, ratelimit::KeyTable::Retention::drop_expired,
	        LineFilter::Checks::one_per_line);
	EXPECT_EQ(fast.account.read, slow.account.read);
	EXPECT_EQ(fast.account.suppressed, slow.account.suppressed);
	ASSERT_EQ(fast_io.writes().size(), slow_io.writes().size());
	for (size_t i = 0; i < fast_io.writes().size(); ++i) {
		EXPECT_EQ(fast_io.writes()[i].at, slow_io.writes()[i].at) << i;
		EXPECT_EQ(fast_io.writes()[i].fd, slow_io.writes()[i].fd) << i;
		ASSERT_EQ(fast_io.writes()[i].bytes, slow_io.writes()[i].bytes) << i;
	}
}

TEST(RatelimitFilter, HeldLinesCountedWithoutACallChangeNothing)
{
	std::mt19937 rng(23);
	const std::unique_ptr<Pattern> exempt = compiled("^x{3}");
	const Config configs[] = {per_second(-1), per_second(0),       per_second(1),
	                          per_second(3),  per_second(1000),    interval(0, 0),
	                          interval(0, 1), interval(0, 250000), interval(1, 0)};
	// Every limit, exempt and not, from a reading of zero and not, on ten
	// random streams each.
	for (int round = 0; round < 360; ++round) {
		const bool exempting = round / 10 % 2 != 0, from_zero = round / 20 % 2 != 0;
		std::vector<FakeIo::Arrival> arrivals;
		int64_t at = from_zero ? 0 : 5000000;
		for (int block = 0, blocks = 1 + static_cast<int>(rng() % 30); block < blocks;
		     ++block) {
			at += rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 1500000);
			std::string bytes;
			for (int i = 0, lines = static_cast<int>(rng() % 40); i < lines; ++i)
				bytes +=
				    std::string(rng() % 50 == 0 ? 70000 : rng() % 40, 'x') + "\n";
			if (rng() % 3 == 0)  // a line the next block goes on with
				bytes += std::string(rng() % 2 ? 1 : rng() % 30, 'y');
			arrivals.push_back(
			    {at / 1000000, static_cast<int32_t>(at % 1000000), bytes});
		}
		Config config = configs[round / 40];
		config.window.span = rng() % 4 == 0 ? 250000 : 1000000;
		if (exempting)
			config.exempt = exempt.get();
		SCOPED_TRACE(::testing::Message() << "round " << round);
		expect_as_one_check_per_line(config, arrivals, rng() % 2 ? 65536 : 1 + rng() % 300);
	}
}

// Keyed lines decided in one pass over a block, passed lines written in
// runs, and a large table's records fetched ahead, decide as one line at a
// time through the general path: keys at the edge of blocks, CRLF endings,
// empty lines, lines longer than the head, keys beyond the cap, several
// keys' reports.
TEST(RatelimitFilter, KeyedLinesInOnePassDecideAsOneAtATime)
{
	std::mt19937 rng(29);
	// And with classes of their own count and span, or interval.
	const std::unique_ptr<Pattern> low = compiled("^k[0-2]");
	ratelimit::KeyClass low_class;
	low_class.pattern = low.get();
	low_class.maxpps = 1;
	low_class.window.span = 3000000;
	low_class.interval = {1, 500000};
	Config classed[] = {keyed(per_second(2), "1"), keyed(interval(0, 250000), "1")};
	for (Config &config : classed)
		config.key_classes = {low_class};
	// Keys that the finder pieces together or matches, JSON keys, and
	// exemptions, keyed or not, literal or not.
	const std::unique_ptr<Pattern> key_regex = compiled("^ *(k[0-9]+)"),
	                               literals = compiled("k0|^k5"), engine = compiled("k[3]z");
	Config by_json = per_second(1);
	by_json.key.kind = ratelimit::KeySpec::Kind::json;
	by_json.key.members = {{"k"}};
	Config exempt_keyed = keyed(per_second(1), "1"), exempt_unkeyed = per_second(2),
	       exempt_engine = keyed(interval(0, 250000), "1");
	exempt_keyed.exempt = literals.get();
	exempt_unkeyed.exempt = literals.get();
	exempt_engine.exempt = engine.get();
	const Config configs[] = {keyed(per_second(0), "1"),
	                          keyed(per_second(3), "2"),
	                          keyed(per_second(1), "1-2"),
	                          keyed(interval(0, 250000), "1"),
	                          keyed(per_second(2), "2", ','),
	                          keyed(per_second(2), "1", ','),
	                          classed[0],
	                          classed[1],
	                          keyed(per_second(1), "1,3"),
	                          keyed_by(per_second(2), *key_regex),
	                          by_json,
	                          exempt_keyed,
	                          exempt_unkeyed,
	                          exempt_engine};
	for (int round = 0; round < 700; ++round) {
		// Long lines in large reads, some larger than the head: a field that
		// grows a byte a read is looked for afresh each time.
		const size_t sizes[] = {65536, 262144, 1 + rng() % 300};
		const size_t read_size = sizes[rng() % 3];
		std::vector<FakeIo::Arrival> arrivals;
		int64_t at = round % 2 ? 0 : 5000000;
		for (int block = 0, blocks = 1 + static_cast<int>(rng() % 20); block < blocks;
		     ++block) {
			at += rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 1500000);
			std::string bytes;
			for (int i = 0, lines = static_cast<int>(rng() % 40); i < lines; ++i) {
				// Keys that one load of sixteen bytes finds, and keys or
				// blanks before them that run past it.
				std::string key = "k" + std::to_string(rng() % 6);
				if (rng() % 8 == 0)
					key += std::string(10 + rng() % 10, 'z');
				const std::string lead =
				    rng() % 6 ? ""
				              : std::string(1 + rng() % 20, rng() % 2 ? ' ' : '\t');
				if (rng() % 10 ==
				    0)  // an empty line, or one of a lone CR: the empty key
					bytes += rng() % 2 ? "" : "\r";
				else if (round / 50 == 10)
					bytes += "{\"k\":\"" + key +
					         "\",\"n\":" + std::to_string(rng() % 3) + "}";
				else
					bytes +=
					    lead + (rng() % 2 ? key + " " + key : key + "," + key);
				if (read_size >= 65536 && rng() % 20 == 0)
					bytes += std::string(66000 + rng() % 4000, 'x');
				bytes += rng() % 4 == 0 ? "\r\n" : "\n";
			}
			if (rng() % 3 == 0)  // a line the next block goes on with
				bytes += "k" + std::to_string(rng() % 6);
			arrivals.push_back(
			    {at / 1000000, static_cast<int32_t>(at % 1000000), bytes});
		}
		Config config = configs[round / 50];
		config.max_keys = 1 + rng() % 8;
		SCOPED_TRACE(::testing::Message() << "round " << round);
		expect_as_one_check_per_line(config, arrivals, read_size);
	}
}

TEST(RatelimitFilter, DroppingRecordsChangesNoDecision)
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
			FakeIo io(arrivals);
			const Result r = run(base, io, 65536, false,
			                     keep ? ratelimit::KeyTable::Retention::keep_all
			                          : ratelimit::KeyTable::Retention::drop_expired);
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
			if (logs[0][i].fd == 2 &&
			    std::sscanf(logs[0][i].bytes.c_str(), "ratelimit: %llu", &n) == 1)
				reported += n;
		}
		EXPECT_EQ(reported, suppressed);
	}
}

// At a reading of zero every call opens a window (a stamp of zero is
// "never"), so under -n 0 each keyed line held there makes the count before
// it final: reported at once, not gathered into one count.
TEST(RatelimitFilter, AtReadingZeroEachHeldLineOpensAWindow)
{
	FakeIo io({{0, 0, "a\na\na\n"}, {5, 0, "a\n"}});
	EXPECT_EQ(run(keyed(per_second(0), "1"), io).err,
	          "ratelimit: 1 line suppressed for a\n"
	          "ratelimit: 1 line suppressed for a\n"
	          "ratelimit: 1 line suppressed for a\n"
	          "ratelimit: 1 line suppressed for a\n");
}

// On the lines' own time: the field, member or match that holds it, read
// in the format given.
Config on_event_time(Config config, const ratelimit::EventTime &event_time)
{
	config.event_time = &event_time;
	return config;
}

ratelimit::EventTime event_time_in_field(const char *fields, const char *format = "auto")
{
	ratelimit::EventTime event_time;
	event_time.source.kind = ratelimit::KeySpec::Kind::fields;
	EXPECT_TRUE(ratelimit::parse_fields(fields, &event_time.source.fields));
	std::string why;
	EXPECT_TRUE(ratelimit::parse_time_format(format, &event_time.format, &why)) << why;
	return event_time;
}

// Lines of one second each, all arriving at once, are limited by the times
// they say: the clock's reading at arrival changes nothing.
TEST(RatelimitFilter, EventTimeLimitsByTheLinesOwnTime)
{
	const ratelimit::EventTime event_time = event_time_in_field("1", "unix");
	Config config = on_event_time(per_second(2), event_time);
	config.window.span = 10000000;
	std::string day;
	for (int second = 0; second < 30; ++second)
		day += std::to_string(1766369000 + second) + " line\n";
	FakeIo io({{100, 0, day}});
	const Result r = run(config, io, 65536, true);
	EXPECT_EQ(r.both,
	          "1766369000 line\n1766369001 line\n"
	          "ratelimit: 8 lines suppressed\n"
	          "1766369010 line\n1766369011 line\n"
	          "ratelimit: 8 lines suppressed\n"
	          "1766369020 line\n1766369021 line\n"
	          "ratelimit: 8 lines suppressed\n"
	          "ratelimit: 30 lines read, 6 passed, 24 suppressed\n"
	          "ratelimit: event time from 2025-12-22T02:03:20Z to 2025-12-22T02:03:49Z\n");
}

// Times from the epoch on, as dmesg's seconds since boot: a window opened
// in the first span ends one span later, not at two, and the epoch itself
// is a reading like any other (the module's "never" is no reading a line
// can give).
TEST(RatelimitFilter, EventTimeFromTheEpochOn)
{
	ratelimit::EventTime event_time = event_time_in_field("1", "unix");
	Config config = on_event_time(per_second(1), event_time);
	config.window.span = 60000000;
	FakeIo io({{100, 0, "3.2 a\n50 b\n63.3 c\n"}});
	EXPECT_EQ(run(config, io).both, "3.2 a\nratelimit: 1 line suppressed\n63.3 c\n");

	FakeIo zero({{100, 0, "0 a\n0 b\n0.5 c\n1 d\n"}});
	EXPECT_EQ(run(on_event_time(per_second(1), event_time), zero).both,
	          "0 a\nratelimit: 2 lines suppressed\n1 d\n");

	// Under -i, lines without a time before the first timed one are decided
	// at the epoch: the first passes, the next is held, the first timed
	// line, past the interval, passes, and the one within it is held.
	FakeIo untimed({{100, 0, "x a\nx b\n5 c\n6 d\n"}});
	EXPECT_EQ(run(on_event_time(interval(2, 0), event_time), untimed).both,
	          "x a\nratelimit: 1 line suppressed\n5 c\nratelimit: 1 line suppressed\n");

	// 240 lines over 120 s under 10 a minute: 20 pass.
	std::string boot;
	for (int i = 0; i < 240; ++i)
		boot += std::to_string(i / 2) + "." + (i % 2 != 0 ? "5" : "0") + " line\n";
	FakeIo dmesg({{100, 0, boot}});
	Config ten = on_event_time(per_second(10), event_time);
	ten.window.span = 60000000;
	EXPECT_EQ(run(ten, dmesg).account.passed, 20u);
}

// A source or a format that reads no time is said once: after the first
// thousand lines, among the lines where it was found, or at the end of a
// shorter input; a line with a time says nothing.
TEST(RatelimitFilter, EventTimeThatIsNeverReadIsSaid)
{
	ratelimit::EventTime event_time = event_time_in_field("1", "clf");
	event_time.option = "--time-field=1";
	event_time.format_name = "clf";
	std::string many;
	for (int i = 0; i < 1500; ++i)
		many += std::to_string(1766369000 + i) + " x\n";
	FakeIo io({{100, 0, many}});
	const Result r = run(on_event_time(per_second(-1), event_time), io, 65536, true);
	const std::string said =
	    "ratelimit: --time-field=1 gave no time in the first 1000 lines (format clf)\n";
	EXPECT_EQ(r.err.find(said), 0u) << r.err;
	EXPECT_EQ(r.err.find(said, 1), std::string::npos) << "said once";
	EXPECT_EQ(r.account.untimed, 1500u);

	FakeIo few({{100, 0, "1 a\n2 b\n"}});
	EXPECT_EQ(run(on_event_time(per_second(5), event_time), few).err,
	          "ratelimit: --time-field=1 gave no time in any of the 2 lines (format clf)\n");
	FakeIo one({{100, 0, "1 a\n"}});
	EXPECT_EQ(run(on_event_time(per_second(5), event_time), one).err,
	          "ratelimit: --time-field=1 gave no time in the one line (format clf)\n");

	ratelimit::EventTime unix_time = event_time_in_field("1", "unix");
	FakeIo timed({{100, 0, "x a\n1766369000 b\nx c\n"}});
	EXPECT_EQ(run(on_event_time(per_second(5), unix_time), timed).err, "");
}

// A line stamped earlier than one before it, or with no time it can read,
// is decided at the last reading; the summary counts the second kind.
TEST(RatelimitFilter, EventTimeNeverGoesBack)
{
	const ratelimit::EventTime event_time = event_time_in_field("1");
	const Config config = on_event_time(keyed(per_second(1), "2"), event_time);
	FakeIo io({{100, 0,
	            "2026-12-22T10:00:00Z a\n"
	            "2026-12-22T10:00:05Z a\n"
	            "2026-12-22T09:00:00Z a\n"
	            "- a\n"
	            "2026-12-22T10:00:00.999999Z b\n"
	            "2026-12-22T10:00:06Z b\n"
	            "2026-12-22T10:00:06.000001Z b\n"}});
	const Result r = run(config, io, 65536, true);
	// b's first line, decided at 10:00:05, opens its window there.
	EXPECT_EQ(r.out,
	          "2026-12-22T10:00:00Z a\n"
	          "2026-12-22T10:00:05Z a\n"
	          "2026-12-22T10:00:00.999999Z b\n"
	          "2026-12-22T10:00:06Z b\n");
	EXPECT_EQ(r.account.untimed, 1u);
	EXPECT_EQ(r.err,
	          "ratelimit: 2 lines suppressed for a\n"
	          "ratelimit: 1 line suppressed for b\n"
	          "ratelimit: 7 lines read, 4 passed, 3 suppressed\n"
	          "ratelimit: event time from 2026-12-22T10:00:00Z to "
	          "2026-12-22T10:00:06.000001Z\n"
	          "ratelimit: 1 line without a time\n");
}

// A time years ahead moves the clock there, and the lines after it are
// decided at that reading, under the shortest window and the longest; a
// line without the field has no time; an exempt line's time counts too.
TEST(RatelimitFilter, EventTimeJumpsAheadAndStays)
{
	const ratelimit::EventTime event_time = event_time_in_field("2");
	const std::unique_ptr<Pattern> exempt = compiled("^!");
	for (const int64_t span : {int64_t{1000}, ratelimit::WindowScale::max_span}) {
		SCOPED_TRACE(span);
		Config config = on_event_time(per_second(1), event_time);
		config.window.span = span;
		config.exempt = exempt.get();
		FakeIo io({{100, 0,
		            "a 2026-12-22T10:00:00Z\n"
		            "! 9999-12-31T23:59:59.999999Z\n"
		            "b 2026-12-22T10:00:01Z\n"
		            "c\n"
		            "d 2026-12-22T10:00:02Z\n"}});
		const Result r = run(config, io, 65536, true);
		EXPECT_EQ(r.out,
		          "a 2026-12-22T10:00:00Z\n"
		          "! 9999-12-31T23:59:59.999999Z\n"
		          "b 2026-12-22T10:00:01Z\n");
		EXPECT_EQ(r.account.untimed, 1u);
		EXPECT_NE(r.err.find("ratelimit: 2 lines suppressed\n"), std::string::npos)
		    << r.err;
		EXPECT_NE(r.err.find("event time from 2026-12-22T10:00:00Z to "
		                     "9999-12-31T23:59:59.999999Z\n"),
		          std::string::npos)
		    << r.err;
	}
}

// No timer moves the event clock: nothing is due while input is idle, and
// whatever the real clock reads when a block comes, its lines' times decide.
TEST(RatelimitFilter, EventTimeHasNoTimer)
{
	const ratelimit::EventTime event_time = event_time_in_field("1", "unix");
	const Config config = on_event_time(per_second(1), event_time);
	FakeIo io({{100, 0, "1000 a\n1000 b\n"}, {500, 0, "1000 c\n"}, {501, 0, "1001 d\n"}});
	const Result r = run(config, io);
	EXPECT_EQ(r.both, "1000 a\nratelimit: 2 lines suppressed\n1001 d\n");
	for (const FakeIo::Write &w : io.writes())
		if (w.fd == 2) {
			EXPECT_EQ(w.at, 501000000) << "reported when the line of 1001 came";
		}
}

// Against a plain model of the checks on the largest time seen: random
// times in order, out of order, repeated and missing, under windows of
// several spans and intervals, keyed and not, read in blocks of every
// size.  Every line written and every report, in its place among them.
TEST(RatelimitFilter, EventTimeAgainstAPlainModel)
{
	std::mt19937_64 rng(41);
	struct Record {
		int64_t stamp = 0;  // the checks' reading; 0 is "never"
		int count = 0;
		uint64_t held = 0;
	};
	// Reports that come at one point are compared as a set.
	const auto normalised = [](const std::string &text) {
		std::vector<std::string> lines, run;
		size_t at = 0;
		std::string out;
		const auto flush = [&] {
			std::sort(run.begin(), run.end());
			for (const std::string &line : run)
				out += line;
			run.clear();
		};
		while (at < text.size()) {
			const size_t end = text.find('\n', at);
			const std::string line = text.substr(at, end + 1 - at);
			at = end + 1;
			if (line.rfind("ratelimit: ", 0) == 0) {
				run.push_back(line);
			} else {
				flush();
				out += line;
			}
		}
		flush();
		return out;
	};
	for (int trial = 0; trial < 60; ++trial) {
		SCOPED_TRACE(trial);
		const bool windows = trial % 2 == 0;
		const bool keys = trial % 3 != 0;
		const int64_t span =
		    windows ? std::vector<int64_t>{1000000, 10000000, 250000, 3000}[rng() % 4]
		            : std::vector<int64_t>{0, 2000000, 500000}[rng() % 3];
		const int limit = static_cast<int>(rng() % 3);
		// Microseconds of 16 digits are what auto reads as microseconds.
		const bool from_epoch = trial % 4 < 2;
		ratelimit::EventTime event_time =
		    event_time_in_field("1", !from_epoch && trial % 3 == 0 ? "auto" : "unix-us");
		Config config =
		    windows ? per_second(limit)
		            : interval(span / 1000000, static_cast<int32_t>(span % 1000000));
		if (windows)
			config.window.span = span;
		if (keys)
			config = keyed(config, "2");
		config = on_event_time(config, event_time);

		ratelimit::WindowScale scale;
		if (windows)
			scale.span = span;
		const int64_t lifetime = windows ? 1000000 : span;
		std::map<std::string, Record> records;
		// The checks read the lines' time one second late on their own
		// clock, so that the epoch is no "never"; half the trials start
		// there, as seconds since boot do.
		const auto check_of = [&scale](int64_t real) {
			return scale.to_check(real) + 1000000;
		};
		int64_t now = 0;
		std::string input, expected;
		int64_t t = from_epoch ? 0 : 1766369000000000;
		uint64_t untimed = 0;
		for (int i = 0; i < 400; ++i) {
			switch (rng() % 8) {
			case 0:
				break;  // repeated
			case 1:
				t = std::max<int64_t>(t - static_cast<int64_t>(rng() % 5000000), 0);
				break;  // earlier
			case 2:
				t += static_cast<int64_t>(rng() % 30000000);
				break;  // a jump
			default:
				t += static_cast<int64_t>(rng() % 400000);
				break;
			}
			const bool has_time = rng() % 10 != 0;
			const std::string key =
			    keys ? std::string(1, static_cast<char>('a' + rng() % 3)) : "";
			const std::string line = (has_time ? std::to_string(t) : std::string("-")) +
			                         " " + (keys ? key : std::string("x")) + " " +
			                         std::to_string(i) + "\n";
			input += line;
			if (has_time && t > now) {
				now = t;
				for (auto &[name, r] : records)
					if (r.held > 0 && check_of(now) >= r.stamp + lifetime) {
						expected += "ratelimit: " + std::to_string(r.held) +
						            (r.held == 1 ? " line" : " lines") +
						            " suppressed" +
						            (keys ? " for " + name : "") + "\n";
						r.held = 0;
					}
			}
			untimed += !has_time;
			Record &r = records[key];
			const int64_t c = check_of(now);
			bool passes, moved;
			if (windows) {
				moved = r.stamp == 0 || c - r.stamp >= 1000000;
				if (moved) {
					r.stamp = c;
					r.count = 0;
				}
				passes = r.count < limit;
				++r.count;
			} else {
				passes = r.stamp == 0 || c - r.stamp >= span;
				moved = passes;
				if (passes)
					r.stamp = c;
			}
			if (moved && r.held > 0) {
				expected += "ratelimit: " + std::to_string(r.held) +
				            (r.held == 1 ? " line" : " lines") + " suppressed" +
				            (keys ? " for " + key : "") + "\n";
				r.held = 0;
			}
			if (passes)
				expected += line;
			else
				++r.held;
		}
		for (auto &[name, r] : records)
			if (r.held > 0)
				expected += "ratelimit: " + std::to_string(r.held) +
				            (r.held == 1 ? " line" : " lines") + " suppressed" +
				            (keys ? " for " + name : "") + "\n";
		std::vector<FakeIo::Arrival> arrivals;
		for (size_t at = 0; at < input.size();) {
			const size_t n = 1 + rng() % 300;
			arrivals.push_back(
			    {100 + static_cast<int64_t>(at), 0, input.substr(at, n)});
			at += n;
		}
		FakeIo io(arrivals);
		const Result r = run(config, io);
		ASSERT_EQ(normalised(r.both), normalised(expected))
		    << (windows ? "window " : "interval ") << span << " limit " << limit;
		EXPECT_EQ(r.account.untimed, untimed);
	}
}

}  // namespace

namespace {

Config waiting(Config config)
{
	config.wait = true;
	return config;
}

// Each line written, with when.
std::vector<std::pair<int64_t, std::string>> written_lines(const FakeIo &io)
{
	std::vector<std::pair<int64_t, std::string>> lines;
	for (const FakeIo::Write &w : io.writes()) {
		if (w.fd != 1)
			continue;
		for (size_t from = 0, nl; from < w.bytes.size(); from = nl + 1) {
			nl = w.bytes.find('\n', from);
			if (nl == std::string::npos)
				nl = w.bytes.size() - 1;
			lines.push_back({w.at, w.bytes.substr(from, nl + 1 - from)});
		}
	}
	return lines;
}

}  // namespace

// --wait: a held line waits for the first reading at which the check passes
// it, then goes out at once; the lines behind it wait too, and nothing is
// read meanwhile.  Against a plain model of windows, intervals and keys,
// from the module's rules, with a sleep to each turn and no other.
TEST(RatelimitFilter, WaitingLinesPassAtTheirTurnAgainstAPlainModel)
{
	std::mt19937_64 rng(53);
	const std::unique_ptr<Pattern> exempt = compiled("^x");
	for (int round = 0; round < 240; ++round) {
		const bool windows = round % 2 == 0, keyed_lines = round / 2 % 2 == 0,
		           exempting = round / 4 % 2 == 0, bounded = round / 8 % 3 == 0;
		const int64_t spans[] = {1000, 250000, 1000000, 3000000, 86400LL * 100 * 1000000};
		const int64_t span = spans[rng() % 5];
		const int limit = 1 + static_cast<int>(rng() % 3);
		Config config =
		    windows ? per_second(limit)
		            : interval(span / 1000000, static_cast<int32_t>(span % 1000000));
		config.window.span = span;
		if (keyed_lines)
			config = keyed(config, "1");
		if (exempting)
			config.exempt = exempt.get();
		config.max_wait = bounded ? static_cast<int64_t>(rng() % 2000000) : -1;
		config = waiting(config);
		const kern_rate::window_scale scale =
		    windows ? config.window : kern_rate::window_scale();

		std::vector<FakeIo::Arrival> arrivals;
		std::vector<std::pair<int64_t, std::string>> expected;  // when each line goes out
		std::vector<int64_t> turns;
		uint64_t dropped = 0;
		struct Model {
			int64_t stamp =
			    0;  // the checks' reading of the window's start, or of the last pass
			int count = 0;
		};
		std::map<std::string, Model> records;
		int64_t at = 5000000, now = at;
		// The module's decision at the tool's reading t, as it changes the record.
		const auto check = [&](Model &m, int64_t t) {
			const int64_t c = scale.to_check(t);
			if (windows) {
				if (m.stamp == 0 || c - m.stamp >= 1000000) {
					m.stamp = c;
					m.count = 0;
				}
				return m.count++ < limit;
			}
			if (m.stamp == 0 || c - m.stamp >= span) {
				m.stamp = c;
				return true;
			}
			return false;
		};
		for (int block = 0, blocks = 1 + static_cast<int>(rng() % 12); block < blocks;
		     ++block) {
			at += static_cast<int64_t>(
			    rng() % 3 == 0 ? 0 : rng() % (2 * static_cast<uint64_t>(span) + 1));
			now = std::max(now, at);  // read once the lines before it are through
			std::string bytes;
			for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i) {
				const std::string key = (exempting && rng() % 5 == 0 ? "x" : "k") +
				                        std::to_string(keyed_lines ? rng() % 3 : 0);
				const std::string line = key + " " + std::to_string(block) + "." +
				                         std::to_string(i) + "\n";
				bytes += line;
				if (key[0] == 'x') {
					expected.push_back({now, line});
					continue;
				}
				Model &m = records[keyed_lines ? key : ""];
				if (check(m, now)) {
					expected.push_back({now, line});
					continue;
				}
				const int64_t turn =
				    scale.to_real(m.stamp + (windows ? 1000000 : span));
				if (config.max_wait >= 0 && turn - now > config.max_wait) {
					++dropped;
					continue;
				}
				turns.push_back(turn);
				now = turn;
				EXPECT_TRUE(check(m, now));
				expected.push_back({now, line});
			}
			arrivals.push_back(
			    {at / 1000000, static_cast<int32_t>(at % 1000000), bytes});
		}
		SCOPED_TRACE(::testing::Message() << "round " << round);
		FakeIo io(arrivals);
		const Result r = run(config, io);
		EXPECT_EQ(written_lines(io), expected);
		EXPECT_EQ(r.account.suppressed, dropped);
		EXPECT_EQ(r.account.passed, expected.size());
		if (!bounded) {  // else reports of what was dropped may wake it too
			EXPECT_EQ(io.sleeps(), turns);
		}
	}
}

// However reads cut the lines, every line goes out once, in order.
TEST(RatelimitFilter, WaitingLosesAndReordersNothing)
{
	std::mt19937 rng(59);
	for (int round = 0; round < 60; ++round) {
		std::string all;
		std::vector<FakeIo::Arrival> arrivals;
		int64_t at = 1000000;
		for (int block = 0; block < 8; ++block) {
			std::string bytes;
			for (int i = 0, n = static_cast<int>(rng() % 5); i < n; ++i)
				bytes += "k" + std::to_string(rng() % 3) +
				         std::string(rng() % 20, '.') +
				         (rng() % 40 == 0 ? std::string(70000, 'y') : "") + "\n";
			if (block == 7 && rng() % 2 == 0)
				bytes += "last without a newline";
			if (bytes.empty())
				continue;
			all += bytes;
			arrivals.push_back(
			    {at / 1000000, static_cast<int32_t>(at % 1000000), bytes});
			at += static_cast<int64_t>(rng() % 300000);
		}
		Config config =
		    waiting(round % 2 ? keyed(per_second(1), "1", 'k') : interval(0, 100000));
		FakeIo io(arrivals);
		const Result r = run(config, io, round % 3 == 0 ? 65536 : 1 + rng() % 100);
		EXPECT_EQ(r.out, all) << round;
		EXPECT_EQ(r.account.suppressed, 0u);
		EXPECT_EQ(r.status, ratelimit::ReadStatus::ok);
	}
}

// A stop during a wait ends it at once: the line that waits and those
// behind it are read but never passed.  A stop gone on to the command the
// tool runs ends the waiting: what the command writes as it ends is
// limited as without --wait.
TEST(RatelimitFilter, AStopEndsAWaitAtOnce)
{
	const auto stop_in_first_sleep = [](FakeIo &io) { io.stop_in_sleep(1); };
	const struct {
		const char *what;
		std::vector<FakeIo::Arrival> arrivals;
		std::function<void(FakeIo &)> setup;
		ratelimit::ReadStatus status;
		const char *both;
	} cases[] = {
	    {"lines behind the one that waits",
	     {{10, 0, "a\nb\nc\nd"}},
	     stop_in_first_sleep,
	     ratelimit::ReadStatus::stopped,
	     "a\nratelimit: 4 lines read, 1 passed, 0 suppressed, 3 not yet passed, 0.000000s "
	     "spent waiting\n"},
	    {"an empty line right after the one that waits",
	     {{10, 0, "a\nb\n\nc\n"}},
	     stop_in_first_sleep,
	     ratelimit::ReadStatus::stopped,
	     "a\nratelimit: 4 lines read, 1 passed, 0 suppressed, 3 not yet passed, 0.000000s "
	     "spent waiting\n"},
	    {"an empty line last",
	     {{10, 0, "a\nb\nc\n\n"}},
	     stop_in_first_sleep,
	     ratelimit::ReadStatus::stopped,
	     "a\nratelimit: 4 lines read, 1 passed, 0 suppressed, 3 not yet passed, 0.000000s "
	     "spent waiting\n"},
	    {"an output that blocks the line that passed",
	     {{10, 0, "a\nb\n"}},
	     [](FakeIo &io) { io.block_output(); },
	     ratelimit::ReadStatus::stopped,
	     "ratelimit: 2 lines read, 1 passed (0 written before the stop), 0 suppressed, 1 not "
	     "yet passed, 0.000000s spent waiting\n"},
	    {"a last line waiting when the input ended",
	     {{10, 0, "a\nb"}},
	     stop_in_first_sleep,
	     ratelimit::ReadStatus::stopped,
	     "a\nratelimit: 2 lines read, 1 passed, 0 suppressed, 1 not yet passed, 0.000000s "
	     "spent waiting\n"},
	    {"a stop gone on to the command",
	     {{10, 0, "a\nb\n"}, {12, 0, "c\n"}, {50, 0, "d\n"}},
	     [](FakeIo &io) { io.pass_on_stop_in_sleep(1); },
	     ratelimit::ReadStatus::ok,
	     "a\nratelimit: 2 lines suppressed\nd\nratelimit: 4 lines read, 2 passed, 2 "
	     "suppressed, 0.000000s spent waiting\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		FakeIo io(c.arrivals);
		c.setup(io);
		const Result r = run(waiting(interval(30, 0)), io, 65536, true);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.both, c.both);
		for (const int64_t until : io.sleeps())
			EXPECT_EQ(until, 40000000);  // to the turn, once at most
	}
}

// A wait cut short by a signal, as SIGCONT ends one after SIGSTOP, sleeps
// again to the same turn; a line waits at most --max-wait, else is dropped
// and reported as without --wait; the input's end lets the last lines
// through at their turn; keys beyond the cap wait on the one shared limit.
TEST(RatelimitFilter, WaitsCutShortBoundedAndAtTheEnd)
{
	FakeIo stopped({{10, 0, "a\nb\n"}});
	stopped.interrupt_sleep(1, 3000000);
	Result r = run(waiting(interval(10, 0)), stopped, 65536, true);
	EXPECT_EQ(stopped.sleeps(), (std::vector<int64_t>{20000000, 20000000}));
	EXPECT_EQ(written_lines(stopped).back(),
	          (std::pair<int64_t, std::string>{20000000, "b\n"}));
	EXPECT_EQ(r.err,
	          "ratelimit: 2 lines read, 2 passed, 0 suppressed, 10.000000s spent waiting\n");

	Config bounded = waiting(per_second(1));
	bounded.window.span = 10000000;
	bounded.max_wait = 4000000;
	FakeIo drops({{10, 0, "a\nb\n"}, {16, 0, "c\nd\n"}});
	EXPECT_EQ(run(bounded, drops).both,
	          "a\nratelimit: 1 line suppressed\nc\nratelimit: 1 line suppressed\n");
	// b's turn was 10 s away; c's 4 s, --max-wait itself; d's, once c has
	// opened a window, 10 s.

	// The last key is known only at the end.
	FakeIo at_end({{10, 0, "a\na"}});
	const Result last = run(waiting(keyed(per_second(1), "1")), at_end);
	EXPECT_EQ(written_lines(at_end), (std::vector<std::pair<int64_t, std::string>>{
	                                     {10000000, "a\n"}, {11000000, "a"}}));
	EXPECT_EQ(last.status, ratelimit::ReadStatus::ok);

	Config capped = waiting(keyed(per_second(1), "1"));
	capped.max_keys = 1;
	FakeIo beyond({{10, 0, "a\nb\nc\na\n"}});
	run(capped, beyond);
	EXPECT_EQ(written_lines(beyond),
	          (std::vector<std::pair<int64_t, std::string>>{
	              {10000000, "a\n"}, {10000000, "b\n"}, {11000000, "c\n"}, {11000000, "a\n"}}));
}

namespace {

std::string without_summary(std::string err)
{
	const size_t summary = err.rfind("ratelimit: ");
	return summary == std::string::npos ? err : err.substr(0, summary);
}

}  // namespace

// Shared limits that decide as the local ones would leave the lines and
// the reports as they are: over random keys, limits, classes, exemptions,
// readings, line lengths (past the head too) and read sizes, the run with
// them writes what the run without them writes, at the same times.
TEST(RatelimitFilter, SharedLimitsDecideAsTheLocalOnes)
{
	std::mt19937 rng(61);
	const std::unique_ptr<Pattern> exempt = compiled("^x"), errors = compiled("^e");
	for (int round = 0; round < 160; ++round) {
		SCOPED_TRACE(::testing::Message() << "round " << round);
		Config config =
		    round % 2 ? keyed(per_second(static_cast<int>(rng() % 4)), "1")
		              : keyed(interval(0, 300000 * static_cast<int32_t>(rng() % 3)), "1");
		if (round % 4 < 2) {
			config.window.span =
			    std::array<int64_t, 3>{1000, 1000000, 2500000}[rng() % 3];
		}
		if (round % 8 == 1) {
			ratelimit::KeyClass errors_class;
			errors_class.pattern = errors.get();
			errors_class.maxpps = 5;
			errors_class.window.span = 700000;
			errors_class.interval = {0, 100000};
			config.key_classes.push_back(errors_class);
		}
		if (round % 3 == 0)
			config.exempt = exempt.get();
		if (round % 16 == 5)
			config.key = ratelimit::KeySpec();  // unkeyed
		if (round % 16 == 9) {
			config.key = ratelimit::KeySpec();  // the line as a template
			config.key_template = true;
		}
		std::vector<FakeIo::Arrival> arrivals;
		int64_t at = 5000000;
		for (int block = 0, blocks = 1 + static_cast<int>(rng() % 20); block < blocks;
		     ++block) {
			at += rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 1500000);
			std::string bytes;
			for (int i = 0, lines = static_cast<int>(rng() % 30); i < lines; ++i)
				// Keys such as "12", which a template would make one.
				bytes += std::string(rng() % 4 ? 1 : 0, "xeabc"[rng() % 5]) +
				         std::to_string(rng() % 3) +
				         std::string(rng() % 200 == 0 ? 70000 : rng() % 5, '.') +
				         " rest\n";
			if (rng() % 3 == 0)
				bytes += "b1 unfinished";
			arrivals.push_back(
			    {at / 1000000, static_cast<int32_t>(at % 1000000), bytes});
		}
		const size_t block = rng() % 2 ? 65536 : 1 + rng() % 100;
		FakeIo local_io(arrivals), shared_io(arrivals);
		ModelSharedLimits model(shared_io);
		Config shared = config;
		shared.shared = &model;
		const Result local = run(config, local_io, block, true);
		const Result with_shared = run(shared, shared_io, block, true);
		EXPECT_EQ(with_shared.account.read, local.account.read);
		EXPECT_EQ(with_shared.account.suppressed, local.account.suppressed);
		EXPECT_EQ(with_shared.account.fell_back, 0u);
		EXPECT_EQ(with_shared.out, local.out);
		EXPECT_EQ(without_summary(with_shared.err), without_summary(local.err));
		// No line is asked for twice, and none left out.
		uint64_t asked = 0;
		for (const auto &asks : model.calls)
			for (const auto &ask : asks)
				asked += static_cast<uint64_t>(ask.count);
		uint64_t exempt_lines = 0;
		for (size_t line = 0; config.exempt != nullptr && line < local.out.size();) {
			exempt_lines += local.out[line] == 'x';
			const size_t newline = local.out.find('\n', line);
			line = newline == std::string::npos ? newline : newline + 1;
		}
		EXPECT_EQ(asked, local.account.read - exempt_lines);
	}
}

// A block's lines are asked for in one call, a key once with the count of
// its lines, in the order keys first appear: a line begun in the block
// before first, and one whose key is known before its end with them; a
// last line, decided at the end, alone.  When the call fails, the block
// goes by the local limit, and the summary says so.
TEST(RatelimitFilter, SharedLimitsAreAskedOnceABlock)
{
	FakeIo io({{10, 0, "a 1\nb 1\na 2\nc 1"}, {10, 0, " more\nd"}, {10, 0, " 1\na 3\ne"}});
	ModelSharedLimits model(io);
	Config config = keyed(per_second(1), "1");
	config.shared = &model;
	const Result r = run(config, io, 65536, true);
	EXPECT_EQ(r.out, "a 1\nb 1\nc 1 more\nd 1\ne");
	using Asked = std::vector<std::pair<std::string, long>>;
	std::vector<Asked> asked;
	for (const auto &asks : model.calls) {
		asked.emplace_back();
		for (const auto &ask : asks)
			asked.back().emplace_back(ask.key, ask.count);
	}
	EXPECT_EQ(asked, (std::vector<Asked>{
	                     {{"a", 2}, {"b", 1}, {"c", 1}}, {{"d", 1}, {"a", 1}}, {{"e", 1}}}));
	EXPECT_NE(r.err.find(", 0 of 3 blocks fell back to the local limit\n"), std::string::npos)
	    << r.err;
	// Under a separator of CR, a line's last byte read so far can end its
	// key: the line is asked for with its block.
	FakeIo cr_io({{10, 0, "a\rx\nc\r"}, {10, 0, "\n"}});
	ModelSharedLimits cr_model(cr_io);
	Config by_cr = keyed(per_second(1), "1", '\r');
	by_cr.shared = &cr_model;
	EXPECT_EQ(run(by_cr, cr_io).out, "a\rx\nc\r\n");
	ASSERT_EQ(cr_model.calls.size(), 1u);
	EXPECT_EQ(cr_model.calls[0].size(), 2u);

	// The shared limits decide, not the local one (which would pass them
	// all): here they pass the first three lines of each key, ever.
	struct FirstThree : ratelimit::SharedLimits {
		bool decide(const std::vector<Ask> &asks, std::vector<long> *passed) override
		{
			passed->clear();
			for (const Ask &a : asks) {
				long &seen = lines[a.key];
				passed->push_back(std::clamp<long>(3 - seen, 0, a.count));
				seen += a.count;
			}
			return true;
		}
		std::map<std::string, long> lines;
	} first_three;
	FakeIo quota_io({{10, 0, "a 1\na 2\nb 1\na 3\na 4\na 5\n"}, {20, 0, "a 6\nb 2\n"}});
	Config generous = keyed(per_second(100), "1");
	generous.shared = &first_three;
	EXPECT_EQ(run(generous, quota_io).out, "a 1\na 2\nb 1\na 3\nb 2\n");

	// Shared limits out of reach pass every line, or hold every one, as
	// the fallback says.
	for (const auto fallback :
	     {ratelimit::SharedFallback::pass, ratelimit::SharedFallback::hold}) {
		FakeIo out_of_reach_io({{10, 0, "a 1\na 2\n"}, {12, 0, "a 3"}});
		ModelSharedLimits out_of_reach(out_of_reach_io, 1);
		Config by_fallback = keyed(per_second(1), "1");
		by_fallback.shared = &out_of_reach;
		by_fallback.shared_fallback = fallback;
		const Result fell = run(by_fallback, out_of_reach_io, 65536, true);
		const bool passing = fallback == ratelimit::SharedFallback::pass;
		EXPECT_EQ(fell.out, passing ? "a 1\na 2\na 3" : "");
		// The summary names what the lines went by.
		EXPECT_NE(fell.err.find(passing ? "blocks fell back to passing every line\n"
		                                : "blocks fell back to holding every line\n"),
		          std::string::npos)
		    << fell.err;
	}

	// After a block whose call failed, the last line, decided at the end,
	// asks again.
	struct FailsOnce : ratelimit::SharedLimits {
		bool decide(const std::vector<Ask> &asks, std::vector<long> *passed) override
		{
			passed->assign(asks.size(), -1);
			if (calls++ == 0)
				return false;
			for (size_t i = 0; i < asks.size(); ++i)
				(*passed)[i] = asks[i].count;
			return true;
		}
		int calls = 0;
	} fails_once;
	FakeIo once_io({{10, 0, "a 1\nb"}});  // b: its key known only at the end
	Config holding = keyed(per_second(100), "1");
	holding.shared = &fails_once;
	holding.shared_fallback = ratelimit::SharedFallback::hold;
	EXPECT_EQ(run(holding, once_io).out, "b");

	FakeIo failing_io({{10, 0, "a 1\na 2\n"}, {12, 0, "a 3\na 4\n"}});
	ModelSharedLimits failing(failing_io, 1);
	config.shared = &failing;
	const Result local = run(config, failing_io, 65536, true);
	EXPECT_EQ(local.out, "a 1\na 3\n");
	EXPECT_NE(local.err.find(", 2 of 2 blocks fell back to the local limit\n"),
	          std::string::npos)
	    << local.err;
}
