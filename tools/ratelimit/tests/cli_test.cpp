// SPDX-License-Identifier: MIT
// The ratelimit program end to end, in everything that does not depend on
// how fast the clock runs: the account, exact bytes, errors and exit codes.
#include "captured_fd.h"
#include "subprocess.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kRatelimit = RATELIMIT_PATH;
const char *const kTryHelp = "Try 'ratelimit --help' for more information.\n";

TEST(RatelimitCli, BadUsageExitsTwoBeforeReadingInput)
{
	const struct {
		std::vector<std::string> args;
		std::string message;
	} cases[] = {
	    {{"-x"}, "ratelimit: invalid option -- 'x'\n"},
	    {{"--bogus"}, "ratelimit: unrecognized option '--bogus'\n"},
	    {{"--bogus=1"}, "ratelimit: unrecognized option '--bogus'\n"},
	    {{"--help=1"}, "ratelimit: option '--help' doesn't allow an argument\n"},
	    {{"--ke=1"},
	     "ratelimit: option '--ke' is ambiguous; possibilities: '--key' '--key-regex' "
	     "'--key-groups' '--key-json' '--key-template'\n"},
	    {{"-n"}, "ratelimit: option requires an argument -- 'n'\n"},
	    {{"--interval"}, "ratelimit: option '--interval' requires an argument\n"},
	    {{"-n", "5x"}, "ratelimit: invalid number of lines per second '5x'"},
	    {{"-n", "-1"}, "ratelimit: invalid number of lines per second '-1'"},
	    {{"-n", "99999999999"}, "ratelimit: invalid number of lines per second '99999999999'"},
	    {{"--per-second="}, "ratelimit: invalid number of lines per second ''"},
	    {{"-n", "10/"}, "ratelimit: invalid limit '10/': the span is seconds, or numbers"},
	    {{"-n", "/5s"}, "ratelimit: invalid limit '/5s': the count is a whole number"},
	    {{"-n", "10/0"}, "ratelimit: invalid limit '10/0': the span is at least 1ms\n"},
	    {{"-n", "10/999us"}, "ratelimit: invalid limit '10/999us': the span is at least 1ms\n"},
	    {{"-n", "10/-1s"}, "ratelimit: invalid limit '10/-1s': the span is at least 1ms\n"},
	    {{"-n", "10/101d"}, "ratelimit: invalid limit '10/101d': the span is at most 100d\n"},
	    {{"-n", "10/99999999999999999999s"}, "the span is at most 100d\n"},
	    {{"-n", "10/5s/2"}, "ratelimit: invalid limit '10/5s/2': the span is seconds"},
	    {{"-i", "abc"}, "ratelimit: invalid interval 'abc'"},
	    {{"-i", "0.1234567"},
	     "ratelimit: invalid interval '0.1234567': finer than a microsecond"},
	    {{"-i", "9223372036854775808"},
	     "ratelimit: invalid interval '9223372036854775808': too large"},
	    {{"-i", "-1"}, "ratelimit: invalid interval '-1': it is negative"},
	    {{"-i", "5secs"}, "ratelimit: invalid interval '5secs'"},
	    {{"-n", "1", "-k", "0"}, "ratelimit: invalid field list '0'"},
	    {{"-n", "1", "-k", "2-1"}, "ratelimit: invalid field list '2-1'"},
	    {{"-n", "1", "-k", "x"}, "ratelimit: invalid field list 'x'"},
	    {{"-n", "1", "-k", "1", "--key-regex=a"},
	     "ratelimit: -k and --key-regex cannot be used together\n"},
	    {{"-n", "1", "--key-regex=("},
	     "ratelimit: invalid regular expression for --key-regex '(': "},
	    {{"-n", "1", "--exempt=a[b"},
	     "ratelimit: invalid regular expression for --exempt 'a[b': missing ]: [b\n"},
	    {{"-n", "1", "--exempt=a", "--exempt=(b"},
	     "ratelimit: invalid regular expression for --exempt '(b': "},
	    {{"-n", "1", "--key-regex=a", "--key-regex=b"},
	     "ratelimit: --key-regex may be given only once\n"},
	    {{"-n", "1", "--key-groups=1"}, "ratelimit: --key-groups goes with --key-regex\n"},
	    {{"-n", "1", "--key-regex=(a)(b)", "--key-groups=0"},
	     "ratelimit: invalid group list '0'"},
	    {{"-n", "1", "--key-regex=(a)(b)", "--key-groups=1,3"},
	     "ratelimit: invalid group list '1,3': the expression has 2 groups\n"},
	    {{"-n", "1", "--key-regex=a", "--key-groups=1-"},
	     "ratelimit: invalid group list '1-': the expression has 0 groups\n"},
	    {{"-n", "1", "--key-json=level"},
	     "ratelimit: invalid member 'level' (names after dots, as jq writes them: "},
	    {{"-n", "1", "--key-json=.a", "--key-json=.b[0]"}, "ratelimit: invalid member '.b[0]'"},
	    {{"-n", "1", "--key-json=.a", "-k", "1"},
	     "ratelimit: --key-json cannot be used with -k or --key-regex\n"},
	    {{"-n", "1", "--key-regex=a", "--key-json=.a"},
	     "ratelimit: --key-json cannot be used with -k or --key-regex\n"},
	    {{"-n", "1", "-k", "1", "-t", "ab"},
	     "ratelimit: the field separator must be a single byte: 'ab'"},
	    {{"-n", "1", "--max-keys=0"},
	     "ratelimit: invalid number of keys '0' (a whole number from 1 to 2147483647)\n"},
	    {{"-n", "1", "--max-keys=many"}, "ratelimit: invalid number of keys 'many'"},
	    {{"-n", "5", "-i", "1"}, "ratelimit: -n and -i cannot be used together\n"},
	    {{"--key-x=1"}, "ratelimit: unrecognized option '--key-x'\n"},
	    {{"-n", "1/100d1us"},
	     "ratelimit: invalid limit '1/100d1us': the span is at most 100d\n"},
	    {{"-n", "1", "-t", ","}, "ratelimit: -t goes with -k or --time-field\n"},
	    {{"-n", "1", "--exempt-json=.level"},
	     "ratelimit: invalid exemption '.level' (a member, = and an expression: "
	     ".PRIORITY=^[0-3]$, .level=^error$)\n"},
	    {{"-n", "1", "--exempt-json==x"}, "ratelimit: invalid exemption '=x' ("},
	    {{"-n", "1", "--exempt-json=level=x"}, "ratelimit: invalid member 'level' ("},
	    {{"-n", "1", "--exempt-json=.\"a=x"}, "ratelimit: invalid exemption '.\"a=x' ("},
	    {{"-n", "1", "--exempt-json=.a=("},
	     "ratelimit: invalid regular expression for --exempt-json '('"},
	    {{"-n", "1", "--time-field=1", "--time-json=.t"},
	     "ratelimit: one of --time-field, --time-json and --time-regex at most\n"},
	    {{"-n", "1", "--time-format=unix"},
	     "ratelimit: --time-format goes with --time-field, --time-json or --time-regex\n"},
	    {{"-n", "1", "--time-field=1", "--time-format=%Y-%m-%d %Q"},
	     "ratelimit: invalid time format '%Y-%m-%d %Q': it has the unknown conversion %Q\n"},
	    {{"-n", "1", "--time-field=1", "--time-format=%H:%M"},
	     "ratelimit: invalid time format '%H:%M': it names no date: a month (%m or %b) and a "
	     "day (%d), or %s\n"},
	    {{"-n", "1", "--time-field=x"}, "ratelimit: invalid field list 'x' ("},
	    {{"-n", "1", "--time-regex=("},
	     "ratelimit: invalid regular expression for --time-regex"},
	    // A short option's value is not the -- that ends the options.
	    {{"-n", "5", "-k", "1", "-t", "--", "--", "echo"},
	     "ratelimit: the field separator must be a single byte: '--'\n"},
	    // A sign is no part of a span; precision is said apart from range, and
	    // a unit alone is taken for one of it.
	    {{"-i", "-0"}, "ratelimit: invalid interval '-0' (seconds, or numbers"},
	    {{"-n", "5/1.0000001"},
	     "ratelimit: invalid limit '5/1.0000001': the span is finer than a microsecond\n"},
	    {{"-n", "5/min"},
	     "ratelimit: invalid limit '5/min': a span needs a number, as in '5/1min'\n"},
	    {{"-n", "10/s"},
	     "ratelimit: invalid limit '10/s': a span needs a number, as in '10/1s'\n"},
	    {{"-i", "min"},
	     "ratelimit: invalid interval 'min': a span needs a number, as in '1min'\n"},
	    {{"-n", "1", "--ignore-case"},
	     "ratelimit: --ignore-case goes with --exempt, --exempt-json, --key-regex, "
	     "--time-regex or --limit\n"},
	    // A class's limit is read as the mode's option reads its own.
	    {{"-n", "1", "--limit=^e$=5"},
	     "ratelimit: --limit goes with -k, --key-regex, --key-json or --key-template\n"},
	    {{"-n", "1", "-k", "1", "--limit=error"},
	     "ratelimit: invalid --limit 'error' (an expression, = and a limit as -n or -i takes "
	     "it: '^error$=100/1s')\n"},
	    {{"-n", "1", "-k", "1", "--limit==5"}, "ratelimit: invalid --limit '=5' ("},
	    {{"-n", "1", "-k", "1", "--limit=a="}, "ratelimit: invalid --limit 'a=' ("},
	    {{"-n", "1", "-k", "1", "--limit=a=b=x"},
	     "ratelimit: invalid number of lines per second 'x' ("},
	    {{"-n", "1", "-k", "1", "--limit=a=5/0.5ms"},
	     "ratelimit: invalid limit '5/0.5ms': the span is at least 1ms\n"},
	    {{"-i", "1", "-k", "1", "--limit=a=5/1s"}, "ratelimit: invalid interval '5/1s' ("},
	    {{"-n", "1", "-k", "1", "--limit=(=5"},
	     "ratelimit: invalid regular expression for --limit '('"},
	    // A line that waits must have a turn to come, by the clock.
	    {{"--wait", "-n", "0"},
	     "ratelimit: --wait under a limit of 0 lines would wait for ever\n"},
	    {{"--wait", "-n", "5", "-k", "1", "--limit=^a$=0/1s"},
	     "ratelimit: --wait under a limit of 0 lines would wait for ever\n"},
	    {{"-n", "5", "--max-wait=1s"}, "ratelimit: --max-wait goes with --wait\n"},
	    {{"-n", "5", "--max-wait=0"}, "ratelimit: --max-wait goes with --wait\n"},
	    {{"-n", "5", "--exempt=a{x}"},
	     "ratelimit: invalid regular expression for --exempt 'a{x}': a count holds only digits "
	     "and a comma: {2}, {2,}, {,3} or {2,3}\n"},
	    {{"-n", "5", "--redis=redis://:secret@h"},
	     "ratelimit: a password in --redis's URL would show to every user of the machine: put "
	     "it in the environment as RATELIMIT_REDIS_PASSWORD\n"},
	    {{"-n", "5", "--redis-prefix=p"},
	     "ratelimit: --redis-prefix, --redis-timeout and --redis-fallback go with --redis\n"},
	    {{"-n", "5", "--redis=unix:/s", "--wait"},
	     "ratelimit: --redis cannot be used with --wait\n"},
	    {{"-n", "5", "--redis=unix:/s", "--time-json=.t"},
	     "ratelimit: --redis decides on the server's clock: not with --time-field, --time-json or "
	     "--time-regex\n"},
	    {{"-n", "5", "--redis=unix:/s", "--redis-timeout=0"},
	     "ratelimit: invalid --redis-timeout '0' (from 1ms to 60s: 50ms, 0.2s)\n"},
	    {{"-n", "5", "--redis=unix:/s", "--redis-timeout=2min"},
	     "ratelimit: invalid --redis-timeout '2min'"},
	    {{"-n", "5", "--redis=unix:/s", "--redis-fallback=drop"},
	     "ratelimit: invalid --redis-fallback 'drop' (local, pass or hold)\n"},
	    {{"--wait", "-n", "5", "--max-wait=-1s"},
	     "ratelimit: invalid --max-wait '-1s': it is negative\n"},
	    {{"--wait", "-n", "5", "--max-wait=soon"}, "ratelimit: invalid --max-wait 'soon' ("},
	    {{"--wait", "-n", "5", "--time-field=1"},
	     "ratelimit: --wait waits by the clock: not with --time-field, --time-json or "
	     "--time-regex\n"},
	    // A value that would move the cursor is quoted, as a file name is.
	    {{"-n", "\x1b[2J"}, "ratelimit: invalid number of lines per second $'\\033''[2J' ("},
	    {{"-n", "1", "-k", "\x1bx"}, "ratelimit: invalid field list $'\\033''x' ("},
	    {{"-n", "1", "--key-json=.\x1b"}, "ratelimit: invalid member '.'$'\\033' ("},
	    {{"-n", "1", "--exempt=[\x1b"},
	     "ratelimit: invalid regular expression for --exempt '['$'\\033': missing ]: [\\x1b\n"},
	    {{"-n", "1", "--exempt=x{1000}y"},
	     "ratelimit: invalid regular expression for --exempt 'x{1000}y': the expression is too "
	     "large (1005 steps; at most 250)\n"},
	    // A pattern of any size is shown cut to its first hundred bytes.
	    {{"-n", "1", "-k", "1", "--limit=" + std::string(30000, 'a') + "=5/1s"},
	     "ratelimit: invalid regular expression for --limit '" + std::string(100, 'a') +
	         "'...: the expression is too large (30004 steps; at most 250)\n"},
	    {{"-n", "1", "--exempt=\\<error\\>"},
	     "ratelimit: invalid regular expression for --exempt '\\<error\\>': \\< and \\> are not "
	     "supported: write \\b\n"},
	    {{}, "ratelimit: one of -n or -i is required\n"},
	    {{"-q", "-s", "file"}, "ratelimit: one of -n or -i is required\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << "with " << c.args.size() << " args: "
		                                  << (c.args.empty() ? "" : c.args[0]));
		Input input("never read\n");
		const Finished f = run_program(kRatelimit, c.args, input.fd());
		EXPECT_EQ(f.exit_status, 2);
		EXPECT_EQ(f.out, "");
		EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
		EXPECT_NE(f.err.find(kTryHelp), std::string::npos) << f.err;
		EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 2)
		    << f.err;  // nothing else
		EXPECT_EQ(input.offset(), 0);
	}
}

// On the real clock: five lines a tenth of a second apart, in order, none
// dropped; the waits cannot be shorter than the limit.
TEST(RatelimitCli, WaitPacesLinesOnTheRealClock)
{
	Input lines("1\n2\n3\n4\n5\n");
	const auto start = std::chrono::steady_clock::now();
	const Finished f = run_program(kRatelimit, {"--wait", "-i", "100ms", "-s"}, lines.fd());
	const auto took = std::chrono::steady_clock::now() - start;
	EXPECT_EQ(f.exit_status, 0) << f.err;
	EXPECT_EQ(f.out, "1\n2\n3\n4\n5\n");
	double waited = 0;
	EXPECT_EQ(
	    std::sscanf(f.err.c_str(),
	                "ratelimit: 5 lines read, 5 passed, 0 suppressed, %lfs spent waiting\n",
	                &waited),
	    1)
	    << f.err;
	EXPECT_GE(waited, 0.4);
	EXPECT_GE(took, std::chrono::milliseconds(400));
}

// A key's class is kept in a byte beside its record: 255 classes and the default.
TEST(RatelimitCli, TakesAtMost255Limits)
{
	std::vector<std::string> args = {"-n", "1", "-k", "1"};
	for (int i = 0; i < 255; ++i)
		args.push_back("--limit=^k" + std::to_string(i) + "$=2");
	Input lines("k254 a\nk254 b\nk254 c\n");
	const Finished most = run_program(kRatelimit, args, lines.fd());
	EXPECT_EQ(most.exit_status, 0) << most.err;
	EXPECT_EQ(most.out, "k254 a\nk254 b\n");

	args.push_back("--limit=^k255$=2");
	Input never("never read\n");
	const Finished one_more = run_program(kRatelimit, args, never.fd());
	EXPECT_EQ(one_more.exit_status, 2);
	EXPECT_EQ(one_more.err.rfind("ratelimit: --limit may be given at most 255 times\n", 0), 0u)
	    << one_more.err;
	EXPECT_EQ(never.offset(), 0);
}

TEST(RatelimitCli, HelpAndVersion)
{
	const Finished help = run_program(kRatelimit, {"--help"});
	EXPECT_EQ(help.exit_status, 0);
	EXPECT_EQ(help.out.rfind("Usage: ratelimit -n N", 0), 0u) << help.out;
	EXPECT_NE(help.out.find("--per-second=N"), std::string::npos);
	EXPECT_EQ(help.err, "");

	// As GNU tools close it: where the documentation is.
	EXPECT_NE(help.out.find("\nFull documentation: man ratelimit\n"), std::string::npos);

	// As GNU tools write it: the version, the copyright, the licence.
	const Finished version = run_program(kRatelimit, {"--version"});
	EXPECT_EQ(version.exit_status, 0);
	EXPECT_EQ(version.out.rfind("ratelimit (kern_rate) ", 0), 0u) << version.out;
	EXPECT_NE(version.out.find("\nCopyright (C) 2026 The kern_rate developers.\n"),
	          std::string::npos)
	    << version.out;
	EXPECT_NE(version.out.find("\nLicense MIT: "), std::string::npos) << version.out;
}

// Everything passes with no limit and with a zero interval, and comes out
// exactly as it went in: NUL bytes, bytes of every value, no final newline.
TEST(RatelimitCli, OutputIsByteExact)
{
	std::string bytes;
	for (uint32_t i = 0; i < 300000; ++i)
		bytes += static_cast<char>((i * 2654435761u) >> 24);
	bytes += std::string("\0\0 end without newline", 22);
	const std::vector<std::string> unlimited[] = {{"-n", "2147483647"}, {"-i", "0"}};
	for (const std::vector<std::string> &args : unlimited) {
		SCOPED_TRACE(args[0]);
		Input input(bytes);
		const Finished f = run_program(kRatelimit, args, input.fd());
		EXPECT_EQ(f.exit_status, 0);
		EXPECT_TRUE(f.out == bytes) << "output of " << f.out.size() << " bytes";
		EXPECT_EQ(f.err, "");
	}
}

// Lines read equals lines passed plus lines suppressed, and what passes
// comes out whole and in order.
TEST(RatelimitCli, TheAccountAddsUpOnALargeInput)
{
	const int kLines = 1000000;
	std::string text;
	for (int i = 0; i < kLines; ++i)
		text += std::to_string(i) + "\n";
	Input input(text);
	const Finished f = run_program(kRatelimit, {"-n", "1000", "-s", "-q"}, input.fd());
	EXPECT_EQ(f.exit_status, 0);

	unsigned long long read = 0, passed = 0, suppressed = 0;
	ASSERT_EQ(std::sscanf(f.err.c_str(),
	                      "ratelimit: %llu lines read, %llu passed, %llu suppressed", &read,
	                      &passed, &suppressed),
	          3)
	    << f.err;
	EXPECT_EQ(read, static_cast<unsigned long long>(kLines));
	EXPECT_EQ(read, passed + suppressed);
	EXPECT_GE(passed, 1000u);

	unsigned long long lines_out = 0;
	long previous = -1;
	for (size_t at = 0; at < f.out.size(); ++lines_out) {
		const size_t newline = f.out.find('\n', at);
		ASSERT_NE(newline, std::string::npos) << "a cut line";
		const long value = std::stol(f.out.substr(at, newline - at));
		ASSERT_GT(value, previous);
		previous = value;
		at = newline + 1;
	}
	EXPECT_EQ(lines_out, passed);
}

TEST(RatelimitCli, UnreadableOperandsAreReportedAndTheRestRead)
{
	char dir[] = "/tmp/ratelimit-cli-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string file = std::string(dir) + "/lines";
	FILE *out = std::fopen(file.c_str(), "w");
	ASSERT_NE(out, nullptr);
	std::fputs("from the file\n", out);
	std::fclose(out);
	const std::string missing = std::string(dir) + "/missing";
	// A name that would clear the terminal is quoted, as ls quotes it.
	const std::string odd = std::string(dir) + "/a\x1b[2Jb";

	Input input("from standard input\n");
	const Finished f =
	    run_program(kRatelimit, {"-n", "100", missing, file, dir, "-", file, odd}, input.fd());
	EXPECT_EQ(f.exit_status, 1);
	EXPECT_EQ(f.out, "from the file\nfrom standard input\nfrom the file\n");
	EXPECT_EQ(f.err, "ratelimit: " + missing + ": No such file or directory\n" +
	                     "ratelimit: " + dir + ": Is a directory\n" + "ratelimit: '" + dir +
	                     "/a'$'\\033''[2Jb': No such file or directory\n");

	// One operand that cannot be opened is trouble enough for the status;
	// and a file's last line, without its newline, is a whole line, its
	// key known, like standard input's.
	const std::string last = std::string(dir) + "/last";
	out = std::fopen(last.c_str(), "w");
	ASSERT_NE(out, nullptr);
	std::fputs("a x\nunterminated", out);
	std::fclose(out);
	const Finished g = run_program(kRatelimit, {"-n", "1/1d", "-k", "1", missing, last});
	EXPECT_EQ(g.exit_status, 1);
	EXPECT_EQ(g.out, "a x\nunterminated");
	std::remove(last.c_str());
	std::remove(file.c_str());
	rmdir(dir);
}

TEST(RatelimitCli, FailedWriteExitsOneWithTheSummary)
{
	const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(full, 0);
	Input input("a\nb\nc\n");
	const Finished f = run_program(kRatelimit, {"-n", "10", "-s"}, input.fd(), full);
	close(full);
	EXPECT_EQ(f.exit_status, 1);
	// Nothing reached the device, and the summary says so.
	EXPECT_EQ(f.err,
	          "ratelimit: write error: No space left on device\n"
	          "ratelimit: 3 lines read, 3 passed (0 written before the write error), "
	          "0 suppressed\n");
}

TEST(RatelimitCli, ClosedPipeDownstreamEndsItLikeCat)
{
	int pipe_fds[2];
	ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
	close(pipe_fds[0]);
	Input input("a\nb\n");
	const Finished f = run_program(kRatelimit, {"-n", "10"}, input.fd(), pipe_fds[1]);
	close(pipe_fds[1]);
	EXPECT_EQ(f.signal, SIGPIPE);
}

// A temporary directory with files, removed afterwards.
class Scratch {
public:
	Scratch()
	{
		char dir[] = "/tmp/ratelimit-cli-XXXXXX";
		if (mkdtemp(dir) == nullptr)
			std::abort();
		dir_ = dir;
	}
	~Scratch()
	{
		for (const std::string &file : files_)
			std::remove(file.c_str());
		rmdir(dir_.c_str());
	}
	std::string file(const std::string &name, const std::string &bytes)
	{
		const std::string path = dir_ + "/" + name;
		FILE *out = std::fopen(path.c_str(), "w");
		std::fwrite(bytes.data(), 1, bytes.size(), out);
		std::fclose(out);
		files_.push_back(path);
		return path;
	}
	const std::string &dir() const { return dir_; }

private:
	std::string dir_;
	std::vector<std::string> files_;
};

std::string contents(const std::string &path)
{
	std::string text;
	FILE *in = std::fopen(path.c_str(), "r");
	char block[4096];
	size_t n;
	while ((n = std::fread(block, 1, sizeof block, in)) > 0)
		text.append(block, n);
	std::fclose(in);
	return text;
}

// As cat: an input that is the output file is refused, not read into itself.
TEST(RatelimitCli, InputFileIsOutputFile)
{
	Scratch scratch;
	const std::string f = scratch.file("f", "1\n2\n3\n");
	const std::string other = scratch.file("other", "other\n");
	for (const bool as_stdin : {false, true}) {
		SCOPED_TRACE(as_stdin ? "standard input" : "operand");
		const int out = open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
		const int in = open(f.c_str(), O_RDONLY | O_CLOEXEC);
		const Finished r =
		    run_program(kRatelimit, {"-i", "0", other, as_stdin ? "-" : f}, in, out);
		close(out);
		close(in);
		EXPECT_EQ(r.exit_status, 1);
		EXPECT_EQ(r.err, "ratelimit: " + std::string(as_stdin ? "-" : f) +
		                     ": input file is output file\n");
		EXPECT_EQ(contents(f), as_stdin ? "1\n2\n3\nother\nother\n" : "1\n2\n3\nother\n");
	}
}

TEST(RatelimitCli, HelpAndVersionReportWriteErrors)
{
	const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
	const Finished help = run_program(kRatelimit, {"--help"}, -1, full);
	close(full);
	EXPECT_EQ(help.exit_status, 1);
	EXPECT_EQ(help.err, "ratelimit: write error: No space left on device\n");

	const Finished version = run_program(kRatelimit, {"--version"}, -1, kClosed);
	EXPECT_EQ(version.exit_status, 1);
	EXPECT_EQ(version.err, "ratelimit: write error: Bad file descriptor\n");
}

// Whether a descriptor is closed is the operand's business: with standard
// input closed, "-" is a bad descriptor, and a file never takes its place.
TEST(RatelimitCli, ClosedStandardInputIsABadDescriptor)
{
	Scratch scratch;
	const std::string f = scratch.file("f4", "from the file\n");
	const Finished r = run_program(kRatelimit, {"-n", "100", f, "-", scratch.dir()}, kClosed);
	EXPECT_EQ(r.exit_status, 1);
	EXPECT_EQ(r.out, "from the file\n");
	EXPECT_EQ(r.err,
	          "ratelimit: -: Bad file descriptor\n"
	          "ratelimit: " +
	              scratch.dir() + ": Is a directory\n");
}

// With standard error closed, the file -o opens does not take its place:
// the reports go nowhere, not into the lines.
TEST(RatelimitCli, ClosedStandardErrorIsNotTheOutputFile)
{
	Scratch scratch;
	const std::string log = scratch.file("log", "");
	Input input("same\nsame\nsame\n");
	CapturedFd out;
	const pid_t pid =
	    start_program(kRatelimit, {"-n", "1", "-s", "-o", log}, input.fd(), out.fd(), kClosed);
	EXPECT_EQ(wait_program(pid).exit_status, 1);  // the reports could not be written
	std::ifstream written(log);
	EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "same\n");
}

// The summary names the ten keys most held back, of twelve here.
TEST(RatelimitCli, TheSummaryNamesTenKeys)
{
	std::string text;
	for (int round = 0; round < 3; ++round)
		for (int key = 0; key < 12; ++key)
			text += "k" + std::to_string(key) + "\n";
	Input input(text);
	const Finished f =
	    run_program(kRatelimit, {"-n", "1/1h", "-k", "1", "-s", "-q"}, input.fd());
	size_t named = 0;
	for (size_t at = f.err.find("\nratelimit:   k"); at != std::string::npos;
	     at = f.err.find("\nratelimit:   k", at + 1))
		++named;
	EXPECT_EQ(named, 10u) << f.err;
}

TEST(RatelimitCli, MessagesInTheSingularAndOnTheirOwnLines)
{
	Input input("abc");
	const Finished alone = run_program(kRatelimit, {"-n", "5", "-s"}, input.fd());
	EXPECT_EQ(alone.err, "ratelimit: 1 line read, 1 passed, 0 suppressed\n");

	Input again("abc");
	const Finished shared = run_program(kRatelimit, {"-n", "5", "-s"}, again.fd(), -1, true);
	EXPECT_EQ(shared.out, "abc\nratelimit: 1 line read, 1 passed, 0 suppressed\n");
}

// Writes bytes to fd from another thread, in small pieces, then closes it.
std::thread feed(int fd, std::string bytes)
{
	return std::thread([fd, bytes] {
		for (size_t at = 0; at < bytes.size();) {
			const ssize_t n =
			    write(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 1000));
			if (n > 0)
				at += static_cast<size_t>(n);
		}
		close(fd);
	});
}

// Reads fd to its end, a few bytes at a time: a slow reader.
std::thread drain(int fd, std::string *into)
{
	return std::thread([fd, into] {
		char piece[7];
		ssize_t n;
		while ((n = read(fd, piece, sizeof piece)) != 0)
			if (n > 0)
				into->append(piece, static_cast<size_t>(n));
		close(fd);
	});
}

// A parent may leave standard input or output non-blocking: the filter
// waits until they are ready, and loses and reorders nothing.
TEST(RatelimitCli, NonBlockingPipesLoseNothing)
{
	std::string lines;
	for (int i = 0; i < 200000; ++i)
		lines += std::to_string(i) + "\n";
	int in[2], out[2], err[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	ASSERT_EQ(fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
	ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
	const pid_t pid =
	    start_program(kRatelimit, {"-n", "2147483647", "-s"}, in[0], out[1], err[1]);
	close(in[0]);
	close(out[1]);
	close(err[1]);
	std::string output, errors;
	std::thread writer = feed(in[1], lines), reader = drain(out[0], &output),
	            complaints = drain(err[0], &errors);
	writer.join();
	reader.join();
	complaints.join();
	const Finished r = wait_program(pid);
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_TRUE(output == lines) << output.size() << " of " << lines.size() << " bytes";
	EXPECT_EQ(errors, "ratelimit: 200000 lines read, 200000 passed, 0 suppressed\n");
}

// Reads from fd until `wanted` has arrived; false after five seconds.
bool await(int fd, const std::string &wanted, std::string *seen)
{
	while (seen->find(wanted) == std::string::npos) {
		pollfd ready = {fd, POLLIN, 0};
		if (poll(&ready, 1, 5000) <= 0)
			return false;
		char block[4096];
		const ssize_t n = read(fd, block, sizeof block);
		if (n <= 0)
			return false;
		seen->append(block, static_cast<size_t>(n));
	}
	return true;
}

// Stopped by a signal, it writes what passed, the pending report and the
// summary, then ends by that same signal.
TEST(RatelimitCli, EndsCleanlyOnEachStopSignal)
{
	for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(strsignal(stop));
		int in[2], out[2], err[2];
		ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
		ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
		ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
		const pid_t pid =
		    start_program(kRatelimit, {"-n", "1", "-s"}, in[0], out[1], err[1]);
		close(in[0]);
		close(out[1]);
		close(err[1]);
		ASSERT_EQ(write(in[1], "a\nb\nc\n", 6), 6);
		std::string output, errors;
		ASSERT_TRUE(await(out[0], "a\n", &output));  // all three are read by now
		kill(pid, stop);
		const Finished r = wait_program(pid);
		await(err[0], "suppressed\n", &errors);
		await(err[0], "read, ", &errors);
		EXPECT_EQ(r.signal, stop);
		EXPECT_EQ(output, "a\n");
		EXPECT_EQ(errors,
		          "ratelimit: 2 lines suppressed\n"
		          "ratelimit: 3 lines read, 1 passed, 2 suppressed\n");
		for (const int fd : {in[1], out[0], err[0]})
			close(fd);
	}
}

// Waits for a started program, killing it if it has not ended after ten
// seconds: a program that ignores its stop signal fails the test rather
// than hanging it.
Finished wait_or_kill(pid_t pid)
{
	for (int tries = 0; tries < 1000; ++tries) {
		int status;
		if (waitpid(pid, &status, WNOHANG) == pid) {
			Finished r;
			if (WIFEXITED(status))
				r.exit_status = WEXITSTATUS(status);
			if (WIFSIGNALED(status))
				r.signal = WTERMSIG(status);
			return r;
		}
		poll(nullptr, 0, 10);
	}
	kill(pid, SIGKILL);
	wait_program(pid);
	ADD_FAILURE() << "still running ten seconds after its stop signal";
	return {};
}

std::string read_all(int fd)
{
	std::string all;
	char block[4096];
	for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;)
		all.append(block, static_cast<size_t>(n));
	return all;
}

// A stop signal ends it whatever it is doing, with the summary, and by that
// signal: reading input that is always ready, reading a large file, waiting
// to open a FIFO no one writes, writing to an output no one reads, and when
// the signal comes with the end of the input.
TEST(RatelimitCli, StopSignalsEndItInEveryState)
{
	char dir[] = "/tmp/ratelimit-stop-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string big = std::string(dir) + "/big", fifo = std::string(dir) + "/fifo",
	                  first = std::string(dir) + "/first";
	const int big_fd = open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	ASSERT_GE(big_fd, 0);
	const std::string lines(1 << 20, '\n');
	ASSERT_EQ(write(big_fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
	ASSERT_EQ(ftruncate(big_fd, off_t{1} << 32), 0);  // a hole of 4 GiB after them
	close(big_fd);
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const int first_fd = open(first.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	ASSERT_EQ(write(first_fd, "x\n", 2), 2);
	close(first_fd);

	const struct {
		const char *what;
		std::vector<std::string> args;
		const char *input;         // written, and the input closed after the signal
		bool output_unread;        // nothing reads the output after its first line
		std::string first_output;  // says it has started: the signals are caught
		const char *summary;       // what the summary starts with
	} cases[] = {
	    {"always-ready input",
	     {"-n", "1", "-s", "/dev/zero"},
	     nullptr,
	     false,
	     std::string(1, '\0'),
	     "ratelimit: 1 line read"},
	    {"a large file", {"-n", "1", "-s", big}, nullptr, false, "\n", "ratelimit: "},
	    {"a FIFO with no writer",
	     {"-n", "1", "-s", first, fifo},
	     nullptr,
	     false,
	     "x\n",
	     "ratelimit: 1 line read, 1 passed, 0 suppressed"},
	    {"an output no one reads",
	     {"-n", "2147483647", "-s", big},
	     nullptr,
	     true,
	     "\n",
	     "ratelimit: "},
	    {"with the end of the input",
	     {"-n", "1", "-s"},
	     "a\n",
	     false,
	     "a\n",
	     "ratelimit: 1 line read, 1 passed, 0 suppressed"},
	    {"a line waiting for its turn",
	     {"--wait", "-i", "100d", "-s"},
	     "a\nb\n",
	     false,
	     "a\n",
	     "ratelimit: 2 lines read, 1 passed, 0 suppressed, 1 not yet passed"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		int in[2], out[2], err[2];
		ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
		ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
		ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
		// A pipe too small for one block: the output no one reads stays full.
		if (c.output_unread) {
			ASSERT_GT(fcntl(out[0], F_SETPIPE_SZ, 4096), 0);
		}
		const pid_t pid = start_program(kRatelimit, c.args, in[0], out[1], err[1]);
		close(in[0]);
		close(out[1]);
		close(err[1]);
		if (c.input != nullptr) {
			const ssize_t size = static_cast<ssize_t>(std::strlen(c.input));
			ASSERT_EQ(write(in[1], c.input, static_cast<size_t>(size)), size);
		}
		std::string output;
		ASSERT_TRUE(await(out[0], c.first_output, &output));
		kill(pid, SIGTERM);
		close(in[1]);
		std::thread reader;
		if (!c.output_unread)
			reader = std::thread([&] { read_all(out[0]); });
		const Finished r = wait_or_kill(pid);
		if (reader.joinable())
			reader.join();
		const std::string errors = read_all(err[0]);
		EXPECT_EQ(r.signal, SIGTERM) << errors;
		ASSERT_GE(errors.size(), 2u);
		const std::string last = errors.substr(errors.rfind('\n', errors.size() - 2) + 1);
		EXPECT_EQ(last.rfind(c.summary, 0), 0u) << errors;
		EXPECT_NE(last.find(" read, "), std::string::npos) << errors;
		if (c.output_unread) {
			EXPECT_NE(errors.find(" written before the stop), "), std::string::npos)
			    << errors;
		}
		close(out[0]);
		close(err[0]);
	}
	for (const std::string &path : {big, fifo, first})
		unlink(path.c_str());
	rmdir(dir);
}

// A signal ignored when it starts, as a shell leaves it for a background
// job, stays ignored.
TEST(RatelimitCli, AnIgnoredSignalStaysIgnored)
{
	int in[2], out[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	struct sigaction ignore = {}, previous;
	ignore.sa_handler = SIG_IGN;
	sigaction(SIGHUP, &ignore, &previous);
	const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	const pid_t pid = start_program(kRatelimit, {"-n", "5"}, in[0], out[1], null);
	sigaction(SIGHUP, &previous, nullptr);
	close(in[0]);
	close(out[1]);
	close(null);
	ASSERT_EQ(write(in[1], "a\n", 2), 2);
	std::string output;
	ASSERT_TRUE(await(out[0], "a\n", &output));
	kill(pid, SIGHUP);
	ASSERT_EQ(write(in[1], "b\n", 2), 2);
	EXPECT_TRUE(await(out[0], "b\n", &output));  // still running
	close(in[1]);
	const Finished r = wait_program(pid);
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_EQ(r.signal, 0);
	close(out[0]);
}

// One end-to-end smoke test on the real clock: a flood that stops has its
// count reported when the window ends, with no line after it.
TEST(RatelimitCli, ReportsAtTheWindowsEndOnTheRealClock)
{
	int in[2], err[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	const pid_t pid = start_program(kRatelimit, {"-n", "1"}, in[0], null, err[1]);
	close(in[0]);
	close(err[1]);
	close(null);
	ASSERT_EQ(write(in[1], "a\na\na\n", 6), 6);
	std::string errors;
	EXPECT_TRUE(await(err[0], "\n", &errors));  // standard input is still open
	EXPECT_EQ(errors, "ratelimit: 2 lines suppressed\n");
	close(in[1]);
	EXPECT_EQ(wait_program(pid).exit_status, 0);
	close(err[0]);
}

TEST(RatelimitCli, KeyedLimitsAndExemptions)
{
	Input log("10.0.0.1 GET /\n10.0.0.1 GET /a\n10.0.0.2 GET /\nERROR disk\n10.0.0.1 GET /b\n");
	const Finished r =
	    run_program(kRatelimit, {"-n", "1", "-k", "1", "--exempt=^ERROR", "-s"}, log.fd());
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_EQ(r.out, "10.0.0.1 GET /\n10.0.0.2 GET /\nERROR disk\n");
	EXPECT_EQ(r.err,
	          "ratelimit: 2 lines suppressed for 10.0.0.1\n"
	          "ratelimit: 5 lines read, 3 passed, 2 suppressed\n"
	          "ratelimit:   10.0.0.1  2 suppressed\n");
}

// --exempt-json reads the member as --key-json does, unescaped, so an
// exemption holds whatever the order of members or the escaping of a
// payload that is itself JSON; a line that is not JSON, or lacks the
// member, is not exempt.  With every kind of key, and none.
TEST(RatelimitCli, ExemptionsByAMembersValue)
{
	const char *const journal =
	    "{\"PRIORITY\":\"6\",\"u\":\"a\"}\n"
	    "{\"u\":\"a\",\"PRIORITY\":\"3\"}\n"
	    "{\"PRIORITY\":\"6\",\"u\":\"a\"}\n"
	    "{\"u\":\"a\"}\n"
	    "PRIORITY 2\n";
	const char *const pod =
	    "{\"log\":\"{\\\"level\\\": \\\"info\\\"}\"}\n"
	    "{\"log\":\"{\\\"level\\\": \\\"ERROR\\\"}\"}\n"
	    "{\"log\":\"{\\\"level\\\": \\\"info\\\"}\"}\n";
	const struct {
		std::vector<std::string> args;
		const char *input, *out;
	} cases[] = {
	    {{"--exempt-json=.PRIORITY=^[0-3]$"},
	     journal,
	     "{\"PRIORITY\":\"6\",\"u\":\"a\"}\n{\"u\":\"a\",\"PRIORITY\":\"3\"}\n"},
	    {{"--exempt-json=.PRIORITY=^[0-3]$", "--key-json=.u"},
	     journal,
	     "{\"PRIORITY\":\"6\",\"u\":\"a\"}\n{\"u\":\"a\",\"PRIORITY\":\"3\"}\nPRIORITY 2\n"},
	    {{"--exempt-json=.PRIORITY=^[0-3]$", "-k", "1"},
	     journal,
	     "{\"PRIORITY\":\"6\",\"u\":\"a\"}\n{\"u\":\"a\",\"PRIORITY\":\"3\"}\n"
	     "{\"u\":\"a\"}\nPRIORITY 2\n"},
	    {{"--exempt-json=.log=\"level\": \"error\"", "--ignore-case"},
	     pod,
	     "{\"log\":\"{\\\"level\\\": \\\"info\\\"}\"}\n"
	     "{\"log\":\"{\\\"level\\\": \\\"ERROR\\\"}\"}\n"},
	    {{"--exempt-json=.\"a=b\"=^x$", "--exempt-json=.c=y"},
	     "{\"n\":1}\n{\"a=b\":\"x\"}\n{\"c\":\"y\"}\n{\"a=b\":\"xx\"}\n",
	     "{\"n\":1}\n{\"a=b\":\"x\"}\n{\"c\":\"y\"}\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		std::vector<std::string> args = {"-n", "1"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		Input input(c.input);
		const Finished r = run_program(kRatelimit, args, input.fd());
		EXPECT_EQ(r.exit_status, 0) << r.err;
		EXPECT_EQ(r.out, c.out);
	}
}

// With --key-template, lines that differ only in numbers share a key,
// reported as the template; with a key of fields, the template is of them.
TEST(RatelimitCli, KeysThatAreMessageTemplates)
{
	Input whole(
	    "eth0: link is flapping (message 3915804)\n"
	    "eth0: link is flapping (message 3915805)\n"
	    "eth1: link is flapping (message 3915806)\n");
	Finished r = run_program(kRatelimit, {"-n", "1", "--key-template"}, whole.fd());
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_EQ(r.out,
	          "eth0: link is flapping (message 3915804)\n"
	          "eth1: link is flapping (message 3915806)\n");
	EXPECT_EQ(r.err, "ratelimit: 1 line suppressed for eth0: link is flapping (message #)\n");
	Input fields(
	    "12:00:01 web-1 took 3 ms\n12:00:02 web-1 took 5 ms\n12:00:03 web-2 took 4 ms\n");
	r = run_program(kRatelimit, {"-n", "1", "-k", "2-", "--key-template"}, fields.fd());
	EXPECT_EQ(r.out, "12:00:01 web-1 took 3 ms\n12:00:03 web-2 took 4 ms\n");
	EXPECT_EQ(r.err, "ratelimit: 1 line suppressed for web-1 took # ms\n");
}

// A member a line lacks leaves its own place in the key empty: quiet
// sources keep limits of their own, and a noisy one is held alone.
TEST(RatelimitCli, CompoundJsonKeysKeepTheirParts)
{
	Input log(
	    "{\"u\":\"db\"}\n{\"u\":\"db\"}\n{\"u\":\"x\"}\n{\"u\":\"y\"}\n"
	    "{\"u\":\"y\",\"h\":\"a\"}\nnot json\n");
	const Finished r =
	    run_program(kRatelimit, {"-n", "1", "--key-json=.u", "--key-json=.h"}, log.fd());
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_EQ(r.out,
	          "{\"u\":\"db\"}\n{\"u\":\"x\"}\n{\"u\":\"y\"}\n"
	          "{\"u\":\"y\",\"h\":\"a\"}\nnot json\n");
	EXPECT_EQ(r.err, "ratelimit: 1 line suppressed for db\\x1f\n");
}

// Each place a time can be, with the formats that fit it: a syslog time
// over three fields, a member that is a number or a string, the first
// group of a match, fields split at a separator.
TEST(RatelimitCli, LimitsOnTheLinesOwnTime)
{
	const struct {
		std::vector<std::string> args;
		const char *input, *out, *summary;
	} cases[] = {
	    {{"--time-field=1-3", "-k", "5"},
	     "Dec 22 02:04:21 host a: x\nDec 22 02:04:25 host a: y\nDec 22 02:04:31 host a: z\n",
	     "Dec 22 02:04:21 host a: x\nDec 22 02:04:31 host a: z\n",
	     "3 lines read, 2 passed"},
	    {{"--time-json=.t", "--key-json=.u"},
	     "{\"t\":1766369061,\"u\":\"a\"}\n{\"t\":\"1766369062\",\"u\":\"a\"}\n"
	     "{\"t\":1766369071.5,\"u\":\"a\"}\n{\"u\":\"a\"}\n",
	     "{\"t\":1766369061,\"u\":\"a\"}\n{\"t\":1766369071.5,\"u\":\"a\"}\n",
	     "1 line without a time"},
	    {{"--time-regex=at ([^ ]+)$", "--time-format=%s"},
	     "a at 100\nb at 105\nc at 110\n",
	     "a at 100\nc at 110\n",
	     "event time from 1970-01-01T00:01:40Z to 1970-01-01T00:01:50Z"},
	    {{"--time-regex=[0-9]+$", "--time-format=%s"},  // no group: the whole match
	     "a at 100\nb at 105\nc at 110\n",
	     "a at 100\nc at 110\n",
	     "event time from 1970-01-01T00:01:40Z to 1970-01-01T00:01:50Z"},
	    {{"--time-field=2", "-t", ",", "--time-format=clf"},
	     "a,22/Dec/2026:02:04:21 +0000\nb,22/Dec/2026:02:04:22 +0000\n",
	     "a,22/Dec/2026:02:04:21 +0000\n",
	     "2 lines read, 1 passed"},
	};
	setenv("TZ", "UTC0", 1);  // the syslog time is local
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		std::vector<std::string> args = {"-n", "1/10s", "-s"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		Input input(c.input);
		const Finished r = run_program(kRatelimit, args, input.fd());
		EXPECT_EQ(r.exit_status, 0) << r.err;
		EXPECT_EQ(r.out, c.out);
		EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
	}
	// Without -s, the report alone.
	Input input("100 a\n105 b\n");
	const Finished quiet = run_program(
	    kRatelimit, {"-n", "1/10s", "--time-field=1", "--time-format=unix"}, input.fd());
	EXPECT_EQ(quiet.err, "ratelimit: 1 line suppressed\n");
}

// A line that matches any --exempt is exempt, as grep -e combines patterns;
// --ignore-case applies to each of them and to --key-regex.
TEST(RatelimitCli, EveryExemptionCountsAndCaseCanBeIgnored)
{
	const struct {
		std::vector<std::string> args;
		const char *input, *out, *err;
	} cases[] = {
	    {{"-n", "1", "--exempt=ERROR", "--exempt=WARN"},
	     "info 1\nERROR a\nWARN b\nERROR c\n",
	     "info 1\nERROR a\nWARN b\nERROR c\n",
	     ""},
	    // Without --ignore-case, case counts.
	    {{"-n", "1", "--exempt=ERROR"},
	     "a\nerror x\nERROR y\nb\n",
	     "a\nERROR y\n",
	     "ratelimit: 2 lines suppressed\n"},
	    // A literal beside a pattern that is not one: both count.
	    {{"-n", "1", "--exempt=ERROR", "--exempt=^W.RN"},
	     "info 1\nERROR a\nWARN b\ninfo 2\n",
	     "info 1\nERROR a\nWARN b\n",
	     "ratelimit: 1 line suppressed\n"},
	    {{"-n", "1", "--exempt=^error", "--exempt=warn$", "--ignore-case"},
	     "a\nError x\nb\nis WARN\nwarn not\n",
	     "a\nError x\nis WARN\n",
	     "ratelimit: 2 lines suppressed\n"},
	    {{"-n", "1", "--ignore-case", "--key-regex=user=(BOB|ann)"},
	     "user=bob 1\nuser=Ann 2\nuser=bob 3\n",
	     "user=bob 1\nuser=Ann 2\n",
	     "ratelimit: 1 line suppressed for bob\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.input);
		Input input(c.input);
		const Finished f = run_program(kRatelimit, c.args, input.fd());
		EXPECT_EQ(f.exit_status, 0);
		EXPECT_EQ(f.out, c.out);
		EXPECT_EQ(f.err, c.err);
	}
}

// -k given again adds its fields to the key, as several --key-json add
// their members: -k 1 -k 3 is -k 1,3, not the last alone.
TEST(RatelimitCli, FieldsGivenTwiceFormOneKey)
{
	const char *const lines = "a b c\na b d\na x c\n";
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{"-n", "1", "-k", "1", "-k", "3"},
	      std::vector<std::string>{"-n", "1", "-k", "1,3"}}) {
		Input input(lines);
		const Finished f = run_program(kRatelimit, args, input.fd());
		EXPECT_EQ(f.exit_status, 0);
		EXPECT_EQ(f.out, "a b c\na b d\n");
		EXPECT_EQ(f.err, "ratelimit: 1 line suppressed for a c\n");
	}
}

// The edges of what the options take, each run on a few lines: the least
// and the largest spans however written, a separator byte with -k, the
// last group of an expression.
TEST(RatelimitCli, OptionsAtTheirEdgesAreTaken)
{
	const struct {
		std::vector<std::string> args;
		const char *input, *out;
	} cases[] = {
	    {{"-n", "1/1ms"}, "a\nb\n", "a\n"},
	    {{"-n", "1/100d"}, "a\nb\n", "a\n"},
	    {{"-n", "1/144000minutes"}, "a\nb\n", "a\n"},
	    {{"-n", "1/14w 2d"}, "a\nb\n", "a\n"},
	    {{"-n", "1", "-k", "2", "-t", ","}, "x,a\ny,a\nz,b\n", "x,a\nz,b\n"},
	    {{"-n", "1", "--key-regex=(a)(b.)", "--key-groups=2"}, "abx\nabx\naby\n", "abx\naby\n"},
	    {{"-n", "1", "--key-regex=(a)(b.)", "--key-groups=1-2"},
	     "abx\naby\nabx\n",
	     "abx\naby\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
		Input input(c.input);
		const Finished f = run_program(kRatelimit, c.args, input.fd());
		EXPECT_EQ(f.exit_status, 0) << f.err;
		EXPECT_EQ(f.out, c.out);
	}
}

// --max-keys is the cap the notice names; the default is 100000 keys, the
// notice coming with the first key beyond them and not before.
TEST(RatelimitCli, TheKeyCapIsWhatItSays)
{
	Input three("a\nb\nc\nc\n");
	const Finished capped =
	    run_program(kRatelimit, {"-n", "1", "-k", "1", "--max-keys=2"}, three.fd());
	EXPECT_EQ(capped.out, "a\nb\nc\n");
	EXPECT_EQ(capped.err,
	          "ratelimit: more than 2 keys at once; the rest share one limit\n"
	          "ratelimit: 1 line suppressed beyond 2 keys\n");
	for (const int keys : {100000, 100001}) {
		std::string lines;
		for (int i = 0; i < keys; ++i)
			lines += "k" + std::to_string(i) + "\n";
		Input input(lines);
		const Finished f = run_program(kRatelimit, {"-n", "1", "-k", "1"}, input.fd());
		EXPECT_EQ(f.exit_status, 0);
		EXPECT_EQ(f.err.find("more than 100000 keys"),
		          keys == 100000 ? std::string::npos : 11)
		    << keys << ": " << f.err;
	}
}

// A line of exactly the head's length is whole: $ matches at its end, which
// is the line's; one byte more and the head is cut there.
TEST(RatelimitCli, DollarMatchesAtTheEndOfALineAsLongAsTheHead)
{
	const std::string head(65536, 'a');
	Input input(head + "\n" + head + "a\n");
	const Finished f = run_program(kRatelimit, {"-n", "0", "--exempt=a$", "-s"}, input.fd());
	EXPECT_EQ(f.out, head + "\n");
	EXPECT_EQ(f.err,
	          "ratelimit: 1 line suppressed\n"
	          "ratelimit: 2 lines read, 1 passed, 1 suppressed\n");
}

// ~ is printable ASCII, shown as it is in a report and in a file name.
TEST(RatelimitCli, ATildeIsShownAsItIs)
{
	Input input("~x 1\n~x 2\n");
	const Finished f =
	    run_program(kRatelimit, {"-n", "1", "-k", "1", "/nonexistent/~", "-"}, input.fd());
	EXPECT_EQ(f.err,
	          "ratelimit: /nonexistent/~: No such file or directory\n"
	          "ratelimit: 1 line suppressed for ~x\n");
}

// A write error that the file system reports only when the output is
// closed is still one.  (The library that makes close() fail cannot be
// preloaded ahead of a sanitizer's.)
TEST(RatelimitCli, AnErrorOnlyAtCloseIsAWriteError)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a sanitizer's library must be loaded first";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
	GTEST_SKIP() << "a sanitizer's library must be loaded first";
#endif
#endif
	Input input("a\n");
	setenv("LD_PRELOAD", CLOSE_FAILS_PATH, 1);
	const Finished f = run_program(kRatelimit, {"-n", "5"}, input.fd());
	unsetenv("LD_PRELOAD");
	EXPECT_EQ(f.exit_status, 1);
	EXPECT_EQ(f.out, "a\n");
	EXPECT_EQ(f.err, "ratelimit: write error: Input/output error\n");
	// And so for --version, which writes and ends at once.
	setenv("LD_PRELOAD", CLOSE_FAILS_PATH, 1);
	const Finished version = run_program(kRatelimit, {"--version"});
	unsetenv("LD_PRELOAD");
	EXPECT_EQ(version.exit_status, 1);
	EXPECT_EQ(version.err, "ratelimit: write error: Input/output error\n");
}

// Once the output has failed, nothing more is read: a later operand is not
// even opened.
TEST(RatelimitCli, AWriteErrorEndsTheOperands)
{
	Scratch scratch;
	const std::string file = scratch.file("lines", "a\n");
	const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(full, 0);
	const Finished f =
	    run_program(kRatelimit, {"-n", "5", file, scratch.dir() + "/missing"}, -1, full);
	close(full);
	EXPECT_EQ(f.exit_status, 1);
	EXPECT_EQ(f.err, "ratelimit: write error: No space left on device\n");
}

// A stop signal the parent left blocked is still a stop: the tool unblocks
// it, and ends by it with the summary.
TEST(RatelimitCli, AStopSignalInheritedBlockedStillStops)
{
	int in[2], out[2], err[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	sigset_t term;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	const pid_t pid =
	    start_program(kRatelimit, {"-n", "5", "-s"}, in[0], out[1], err[1], &term);
	close(in[0]);
	close(out[1]);
	close(err[1]);
	ASSERT_EQ(write(in[1], "a\n", 2), 2);
	std::string output;
	ASSERT_TRUE(await(out[0], "a\n", &output));
	kill(pid, SIGTERM);
	const Finished r = wait_program(pid);
	EXPECT_EQ(r.signal, SIGTERM);
	std::string errors;
	EXPECT_TRUE(await(err[0], "ratelimit: 1 line read, 1 passed, 0 suppressed\n", &errors))
	    << errors;
	close(in[1]);
	close(out[0]);
	close(err[0]);
}

// The command starts with the signals blocked that the tool inherited
// blocked, though the tool itself takes its stop signals.  (Not a shell:
// dash clears its mask as it starts.)
TEST(RatelimitCli, ACommandInheritsTheBlockedSignals)
{
	int out[2], err[2];
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	sigset_t term;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	const pid_t pid =
	    start_program(kRatelimit, {"-n", "5", "--", "grep", "SigBlk", "/proc/self/status"}, -1,
	                  out[1], err[1], &term);
	close(out[1]);
	close(err[1]);
	const std::string output = read_all(out[0]);
	const Finished r = wait_program(pid);
	EXPECT_EQ(r.exit_status, 0);
	unsigned long long blocked = 0;
	ASSERT_EQ(std::sscanf(output.c_str(), "SigBlk: %llx", &blocked), 1) << output;
	EXPECT_NE(blocked & (1ULL << (SIGTERM - 1)), 0u) << output;
	close(out[0]);
	close(err[0]);
}

// A command's last line cut by the stop that ends the tool is held, as a
// file's is, when its key is not yet known.
TEST(RatelimitCli, ACommandsLineCutByAStopIsHeld)
{
	int in[2], out[2], err[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	const pid_t pid = start_program(kRatelimit,
	                                {"-n", "1/100d", "-k", "1", "-s", "--", "sh", "-c",
	                                 "trap '' TERM; printf 'line x\\nline x\\nlin'; read x"},
	                                in[0], out[1], err[1]);
	close(in[0]);
	close(out[1]);
	close(err[1]);
	std::string output;
	ASSERT_TRUE(await(out[0], "line x\n", &output));
	usleep(200000);      // for the rest to be read
	kill(pid, SIGTERM);  // to the command, which ignores it
	usleep(100000);      // two signals sent at once can arrive as one
	kill(pid, SIGTERM);
	const Finished r = wait_or_kill(pid);
	close(in[1]);  // and the command reads the end
	EXPECT_EQ(r.signal, SIGTERM);
	EXPECT_EQ(output + read_all(out[0]), "line x\n");
	const std::string errors = read_all(err[0]);
	EXPECT_NE(errors.find("ratelimit: 3 lines read, 1 passed, 2 suppressed (1 cut short by the "
	                      "stop)\n"),
	          std::string::npos)
	    << errors;
	close(out[0]);
	close(err[0]);
}

// -- COMMAND: its standard output and standard error are the input, its
// standard input is the tool's, and its status is the tool's: its exit
// code, 128 + N for signal N, 127 when not found, 126 when it cannot be run.
TEST(RatelimitCli, ACommandIsRunAndItsStatusIsTheRuns)
{
	Scratch scratch;
	const std::string plain = scratch.file("plain", "not a program\n");
	const struct {
		std::vector<std::string> args;
		const char *input;
		int status;
		const char *out, *err;
	} cases[] = {
	    {{"-n", "2", "--", "sh", "-c", "cat; echo to errors >&2; echo after"},
	     "in 1\nin 2\n",
	     0,
	     "in 1\nin 2\n",
	     "ratelimit: 2 lines suppressed\n"},
	    {{"-n", "5", "-s", "--", "sh", "-c", "echo a; exit 3"},
	     "",
	     3,
	     "a\n",
	     "ratelimit: 1 line read, 1 passed, 0 suppressed\n"},
	    {{"-n", "5", "--", "sh", "-c", "exit 1"}, "", 1, "", ""},
	    {{"-n", "5", "--", "/nonexistent/command"},
	     "",
	     127,
	     "",
	     "ratelimit: /nonexistent/command: No such file or directory\n"},
	    {{"-n", "5", "--", "no-such-command-on-path"},
	     "",
	     127,
	     "",
	     "ratelimit: no-such-command-on-path: No such file or directory\n"},
	    // An empty name is quoted, as coreutils quotes one.
	    {{"-n", "5", "--", ""}, "", 127, "", "ratelimit: '': No such file or directory\n"},
	    {{"-n", "5", "--", plain}, "", 126, "", ""},
	    {{"-n", "5", "--", scratch.dir()}, "", 126, "", ""},
	    // Its output closed early, it goes on; its status is waited for.
	    {{"-n", "5", "--", "sh", "-c", "echo a; exec >&- 2>&-; read x; exit 4"},
	     "go\n",
	     4,
	     "a\n",
	     ""},
	    // What a child it left behind writes is read to the end (the child
	    // reads the input on a descriptor of its own: a background job's
	    // standard input is /dev/null).
	    {{"-n", "5", "--", "sh", "-c",
	      "exec 3<&0; echo early; (read x <&3; echo late) & exit 5"},
	     "go\n",
	     5,
	     "early\nlate\n",
	     ""},
	    // A -- that is an option's value does not end the options.
	    {{"-n", "0", "--exempt", "--", "--", "echo", "a--b"}, "", 0, "a--b\n", ""},
	    {{"--exempt", "--", "-n", "0", "--", "echo", "a--b"}, "", 0, "a--b\n", ""},
	    // Nor does one given with = its value, or a long option that takes none.
	    {{"-n", "0", "--exempt=--", "--", "echo", "a--b"}, "", 0, "a--b\n", ""},
	    {{"-n", "5", "--quiet", "--", "echo", "q"}, "", 0, "q\n", ""},
	    // A unique abbreviation takes its value as the option does.
	    {{"-n", "1", "--key-reg", "--", "--", "echo", "a--b"}, "", 0, "a--b\n", ""},
	};
	chmod(plain.c_str(), 0644);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		Input input(c.input);
		const Finished f = run_program(kRatelimit, c.args, input.fd());
		EXPECT_EQ(f.exit_status, c.status) << f.err;
		EXPECT_EQ(f.out, c.out);
		if (c.status == 126) {
			EXPECT_NE(f.err.find(": Permission denied\n"), std::string::npos) << f.err;
		} else {
			EXPECT_EQ(f.err, c.err);
		}
	}
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{"-n", "5", "file", "--", "echo"},
	      std::vector<std::string>{"-n", "5", "--"}}) {
		const Finished f = run_program(kRatelimit, args);
		EXPECT_EQ(f.exit_status, 2) << f.err;
	}
}

// journald's microseconds, read by auto; lines mostly without a time say
// so at the end without -s (with -s, the summary counts them).
TEST(RatelimitCli, TimesThatAreNotReadAreSaid)
{
	const std::string journal =
	    std::string(SOURCE_DIR) + "/tools/ratelimit/tests/samples/journal.json";
	const Finished read =
	    run_program(kRatelimit, {"-n", "10/1min", "--key-json=._SYSTEMD_UNIT",
	                             "--time-json=.__REALTIME_TIMESTAMP", "-s", journal});
	EXPECT_NE(read.err.find("ratelimit: event time from 2025-12-25T00:00:00.000001Z"),
	          std::string::npos)
	    << read.err;

	Input mostly("1766369000 a\nx b\nx c\n");
	const Finished f = run_program(kRatelimit, {"-n", "5", "--time-field=1"}, mostly.fd());
	EXPECT_EQ(f.err, "ratelimit: --time-field=1 gave no time in 2 of 3 lines (format auto)\n");
	Input summed("1766369000 a\nx b\nx c\n");
	const Finished s =
	    run_program(kRatelimit, {"-n", "5", "--time-field=1", "-s"}, summed.fd());
	EXPECT_EQ(s.err.find("gave no time"), std::string::npos) << s.err;
	EXPECT_NE(s.err.find("ratelimit: 2 lines without a time\n"), std::string::npos) << s.err;

	// A line stamped far ahead of the clock holds the rest: said once.
	Input ahead(
	    "2026-12-22T10:00:00Z a\n9999-12-31T23:59:59Z b\n9999-12-31T23:59:59Z c\n"
	    "2026-12-22T10:00:01Z d\n");
	const Finished a = run_program(kRatelimit, {"-n", "5", "--time-field=1"}, ahead.fd());
	EXPECT_EQ(a.err,
	          "ratelimit: a line's time, 9999-12-31T23:59:59Z, is more than a day "
	          "ahead of the clock; later lines are decided at it\n");
}

// A write error does not cut the command off: its output is read and
// counted to the end (the lines lost, as the summary says), the final
// report is written, and the status is the command's, or 1 when it
// succeeded.  Two megabytes, so that the pipe fills and the command writes
// long after the error.
TEST(RatelimitCli, AWriteErrorLetsTheCommandEndAsItChooses)
{
	for (const int exit_code : {4, 0}) {
		SCOPED_TRACE(exit_code);
		const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
		ASSERT_GE(full, 0);
		const Finished f = run_program(kRatelimit,
		                               {"-n", "5/1h", "-s", "--", "sh", "-c",
		                                "seq 200000; exit " + std::to_string(exit_code)},
		                               -1, full);
		close(full);
		EXPECT_EQ(f.signal, 0);
		EXPECT_EQ(f.exit_status, exit_code == 0 ? 1 : exit_code);
		EXPECT_EQ(f.err,
		          "ratelimit: write error: No space left on device\n"
		          "ratelimit: 199995 lines suppressed\n"
		          "ratelimit: 200000 lines read, 5 passed (0 written before the write "
		          "error), 199995 suppressed\n");
	}
}

// With no descriptor left for the command's pipe, the command is not run:
// a message says why, and the status is 126, as for one that cannot be.
// (A sanitizer's runtime needs descriptors of its own to start.)
TEST(RatelimitCli, ACommandWithNoDescriptorForItsPipeIsNotRun)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "a sanitizer's runtime needs more descriptors than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
	GTEST_SKIP() << "a sanitizer's runtime needs more descriptors than the limit leaves";
#endif
#endif
	int out[2], err[2];
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	const pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// Standard streams only, and room for one descriptor more: the
		// loader's, which it closes, so that the pipe's two find none.
		dup2(out[1], STDOUT_FILENO);
		dup2(err[1], STDERR_FILENO);
		close_range(3, ~0U, 0);
		const rlimit four = {4, 4};
		setrlimit(RLIMIT_NOFILE, &four);
		execl(kRatelimit.c_str(), "ratelimit", "-n", "5", "--", "echo", "hi", nullptr);
		_exit(99);
	}
	close(out[1]);
	close(err[1]);
	const std::string output = read_all(out[0]), errors = read_all(err[0]);
	const Finished f = wait_program(pid);
	EXPECT_EQ(f.exit_status, 126);
	EXPECT_EQ(output, "");
	EXPECT_EQ(errors, "ratelimit: echo: Too many open files\n");
	close(out[0]);
	close(err[0]);
}

// A command a signal ends ends the tool by the same signal, once its output
// and the summary are written, as sudo does: a service manager then sees
// the service's own end (death by SIGTERM is a clean stop, exit 143 is
// not).  No core is left by the tool.
TEST(RatelimitCli, ACommandKilledByASignalEndsTheToolByIt)
{
	Scratch scratch;
	for (const int signal : {SIGTERM, SIGKILL, SIGSEGV, SIGPIPE}) {
		SCOPED_TRACE(strsignal(signal));
		const Finished f =
		    run_program("/bin/sh", {"-c", "cd " + scratch.dir() + " && exec " + kRatelimit +
		                                      " -n 5 -s -- sh -c 'echo a; kill -" +
		                                      std::to_string(signal) + " $$'"});
		EXPECT_EQ(f.signal, signal) << f.exit_status << f.err;
		EXPECT_EQ(f.out, "a\n");
		EXPECT_EQ(f.err, "ratelimit: 1 line read, 1 passed, 0 suppressed\n");
		EXPECT_NE(access((scratch.dir() + "/core").c_str(), F_OK), 0);
	}
}

// A script without "#!" runs under /bin/sh, named by a path or found on
// PATH, as execvp, env and nohup run it.
TEST(RatelimitCli, AScriptWithoutAnInterpreterLineRunsUnderTheShell)
{
	Scratch scratch;
	const std::string script = scratch.file("plain-script", "echo from the script \"$1\"\n");
	chmod(script.c_str(), 0755);
	const std::string path = "PATH=/nonexistent::" + scratch.dir() + ":/usr/bin:/bin";
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{kRatelimit, "-n", "5", "--", script, "one"},
	      std::vector<std::string>{path, kRatelimit, "-n", "5", "--", "plain-script", "one"}}) {
		SCOPED_TRACE(args[0]);
		const Finished f = run_program("/usr/bin/env", args);
		EXPECT_EQ(f.exit_status, 0) << f.err;
		EXPECT_EQ(f.out, "from the script one\n");
		EXPECT_EQ(f.err, "");
	}
}

// As a container's PID 1, every child handed to it is reaped: a command
// that leaves twenty orphans leaves no zombie, and its status is the run's.
TEST(RatelimitCli, AsPidOneItReapsEveryOrphan)
{
	const Finished probe = run_program("/usr/bin/unshare", {"--pid", "--fork", "true"});
	if (probe.exit_status != 0)
		GTEST_SKIP() << "no PID namespace here (unshare needs root)";
	// The orphans' parent is PID 1, the tool.  Each says its pid; the
	// command waits, boundedly, until all have and none is left in /proc
	// (a zombie is), then says how many are zombies.
	const std::string app =
	    "d=$(mktemp -d); for i in $(seq 20); do (sh -c 'echo $$ >> '$d'/pids' &); done; "
	    "said() { cat $d/pids 2>/dev/null | wc -l; }; "
	    "left() { n=0; for p in $(cat $d/pids 2>/dev/null); do "
	    "  [ -e /proc/$p ] && n=$((n + 1)); done; echo $n; }; "
	    "tries=0; while [ $tries -lt 1000 ] && { [ $(said) -lt 20 ] || [ $(left) != 0 ]; }; "
	    "do tries=$((tries + 1)); sleep 0.01; done; "
	    "z=0; for p in $(cat $d/pids); do read -r l 2>/dev/null < /proc/$p/stat && "
	    "  case $l in *') Z '*) z=$((z + 1));; esac; done; "
	    "rm -r $d; echo zombies $z; exit 3";
	const Finished f =
	    run_program("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", kRatelimit, "-n",
	                                     "100", "--", "sh", "-c", app});
	EXPECT_EQ(f.exit_status, 3) << f.err;
	EXPECT_EQ(f.out, "zombies 0\n");
}

// A stop signal while the command runs is passed on to it, and the tool
// reads on until the command's output ends: the command's last lines pass,
// and its status is the run's.  A second stop, when the command ignores
// the first, ends the tool as a filter ends, by that signal.
TEST(RatelimitCli, AStopGoesToTheCommandWhichEndsAsItChooses)
{
	for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(strsignal(stop));
		int in[2], out[2];
		ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
		ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
		const pid_t pid = start_program(
		    kRatelimit,
		    {"-n", "100", "-s", "--", "sh", "-c",
		     "trap 'echo last 1; echo last 2; exit 9' INT TERM HUP; echo ready; read x; exit 1"},
		    in[0], out[1], out[1]);
		close(in[0]);
		close(out[1]);
		std::string output;
		ASSERT_TRUE(await(out[0], "ready\n", &output));
		kill(pid, stop);
		const Finished r = wait_program(pid);
		EXPECT_EQ(r.exit_status, 9);
		EXPECT_TRUE(
		    await(out[0], "ratelimit: 3 lines read, 3 passed, 0 suppressed\n", &output))
		    << output;
		EXPECT_NE(output.find("ready\nlast 1\nlast 2\n"), std::string::npos) << output;
		close(in[1]);
		close(out[0]);
	}

	int in[2], out[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	const pid_t pid = start_program(
	    kRatelimit,
	    {"-n", "100", "-s", "--", "sh", "-c", "trap '' TERM INT; echo ready; read x"}, in[0],
	    out[1], out[1]);
	close(in[0]);
	close(out[1]);
	std::string output;
	ASSERT_TRUE(await(out[0], "ready\n", &output));
	// Two of one signal may come as one, so the second is another; the two
	// may come in either order, and the second is the one it ends by.
	kill(pid, SIGTERM);
	kill(pid, SIGINT);
	const Finished r = wait_program(pid);
	EXPECT_TRUE(r.signal == SIGINT || r.signal == SIGTERM) << r.signal << " " << r.exit_status;
	close(in[1]);  // the command, still running, reads the end and ends
	close(out[0]);
}

// A stop that comes before the command is watched, here one pending as the
// tool starts, ends the tool at once, by that signal: it does not wait for
// a command that was never told.
TEST(RatelimitCli, AStopBeforeTheCommandIsWatchedEndsTheToolAtOnce)
{
	int in[2], out[2], err[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	const pid_t pid = start_program(PENDING_STOP_PATH,
	                                {kRatelimit, "-n", "5", "-s", "--", "sh", "-c", "read x"},
	                                in[0], out[1], err[1]);
	close(in[0]);
	close(out[1]);
	close(err[1]);
	// Bounded, so that a tool waiting for the command fails the test rather
	// than hanging it.
	int status = 0;
	pid_t ended = 0;
	for (int tries = 0; tries < 4000 && ended == 0; ++tries) {
		ended = waitpid(pid, &status, WNOHANG);
		if (ended == 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	close(in[1]);  // the command reads the end and ends
	if (ended == 0)
		ended = waitpid(pid, &status, 0);
	ASSERT_EQ(ended, pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
	EXPECT_EQ(read_all(err[0]), "ratelimit: 0 lines read, 0 passed, 0 suppressed\n");
	close(out[0]);
	close(err[0]);
}

// Once the command has ended, a child it left holding the output is read
// from until it closes it; a stop signal then ends the tool at once, with
// the command's status.
TEST(RatelimitCli, AfterTheCommandEndsAStopEndsTheTool)
{
	int in[2], out[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	const pid_t pid =
	    start_program(kRatelimit,
	                  {"-n", "100", "--", "sh", "-c",
	                   "exec 3<&0; (read x <&3; echo late) & echo early $$; exit 6"},
	                  in[0], out[1], out[1]);
	close(in[0]);
	close(out[1]);
	std::string output;
	ASSERT_TRUE(await(out[0], "\n", &output));
	ASSERT_EQ(output.rfind("early ", 0), 0u) << output;
	const std::string command = output.substr(6, output.size() - 7);
	// The command has been waited for once it is no child of the tool's
	// (the child it left is one now: the tool is its subreaper).
	const std::string children =
	    "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
	for (int tries = 0; tries < 1000; ++tries) {
		const std::string list = " " + contents(children);
		if (list.find(" " + command + " ") == std::string::npos)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	kill(pid, SIGTERM);
	const Finished r = wait_program(pid);
	EXPECT_EQ(r.exit_status, 6);
	close(in[1]);  // the child left behind reads the end and ends
	close(out[0]);
}

// -o appends to the file, created with 0666 less the umask; a directory, a
// file that cannot be written and the input itself are refused.
TEST(RatelimitCli, OutputGoesToTheFileItNames)
{
	Scratch scratch;
	const std::string log = scratch.dir() + "/out.log";
	const mode_t umask_was = umask(022);
	Input first("a\nb\n");
	EXPECT_EQ(run_program(kRatelimit, {"-n", "5", "-o", log}, first.fd()).exit_status, 0);
	Input second("c\n");
	const Finished again =
	    run_program(kRatelimit, {"--output=" + log, "-n", "5", "-s"}, second.fd());
	umask(umask_was);
	EXPECT_EQ(again.out, "");
	EXPECT_EQ(again.err, "ratelimit: 1 line read, 1 passed, 0 suppressed\n");
	struct stat made;
	ASSERT_EQ(stat(log.c_str(), &made), 0);
	EXPECT_EQ(made.st_mode & 0777, 0644u);
	std::FILE *in = std::fopen(log.c_str(), "r");
	char text[16] = {};
	ASSERT_EQ(std::fread(text, 1, sizeof text - 1, in), 6u);
	std::fclose(in);
	EXPECT_STREQ(text, "a\nb\nc\n");
	std::remove(log.c_str());

	const Finished dir = run_program(kRatelimit, {"-n", "5", "-o", scratch.dir()});
	EXPECT_EQ(dir.exit_status, 1);
	EXPECT_EQ(dir.err, "ratelimit: " + scratch.dir() + ": Is a directory\n");
	// A file that may not be written; root may write any, but not sysfs's
	// read-only attributes.
	std::string read_only = scratch.file("read-only", "");
	chmod(read_only.c_str(), 0444);
	if (geteuid() == 0)
		read_only = "/sys/kernel/notes";
	const Finished denied = run_program(kRatelimit, {"-n", "5", "-o", read_only});
	EXPECT_EQ(denied.exit_status, 1);
	EXPECT_EQ(denied.err, "ratelimit: " + read_only + ": Permission denied\n");
	// A value joined to its letter is no option however it ends: -o.../out
	// ends in t, which would take a value, and the -- after it ends the
	// options.
	const std::string joined = scratch.dir() + "/out";
	const Finished command =
	    run_program(kRatelimit, {"-n", "5", "-o" + joined, "--", "echo", "o"});
	EXPECT_EQ(command.exit_status, 0) << command.err;
	std::FILE *written = std::fopen(joined.c_str(), "r");
	ASSERT_NE(written, nullptr);
	char line[8] = {};
	EXPECT_EQ(std::fread(line, 1, sizeof line - 1, written), 2u);
	std::fclose(written);
	EXPECT_STREQ(line, "o\n");
	std::remove(joined.c_str());
	const std::string input = scratch.file("input", "x\n");
	const Finished same = run_program(kRatelimit, {"-n", "5", "-o", input, input});
	EXPECT_EQ(same.exit_status, 1);
	EXPECT_EQ(same.err, "ratelimit: " + input + ": input file is output file\n");
}

// The tool writing to a FIFO it names with -o, so that each line is seen
// as it is written, and a name to rename the FIFO to.
struct FifoOutput {
	FifoOutput()
	{
		if (mkfifo(fifo.c_str(), 0600) != 0 || pipe2(in, O_CLOEXEC) != 0)
			std::abort();
		reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		null = open("/dev/null", O_WRONLY | O_CLOEXEC);
		if (reader < 0 || null < 0)
			std::abort();
		pid = start_program(kRatelimit, {"-n", "100", "-o", fifo}, in[0], null, null);
		close(in[0]);
	}
	~FifoOutput()
	{
		close(reader);
		close(null);
		unlink(moved.c_str());
		unlink(fifo.c_str());
	}
	Scratch scratch;
	const std::string fifo = scratch.dir() + "/out", moved = scratch.dir() + "/out.1";
	int reader = -1, null = -1, in[2] = {-1, -1};
	pid_t pid = -1;
};

// The output is reopened by name only when SIGHUP asks: a file renamed
// meanwhile still takes the lines.
TEST(RatelimitCli, TheOutputIsReopenedOnlyWhenAsked)
{
	FifoOutput output;
	const std::string &fifo = output.fifo, &moved = output.moved;
	const int reader = output.reader, *const in = output.in;
	const pid_t pid = output.pid;
	ASSERT_EQ(write(in[1], "a\n", 2), 2);
	std::string seen;
	ASSERT_TRUE(await(reader, "a\n", &seen));
	ASSERT_EQ(rename(fifo.c_str(), moved.c_str()), 0);
	ASSERT_EQ(write(in[1], "b\n", 2), 2);
	EXPECT_TRUE(await(reader, "a\nb\n", &seen)) << seen;
	close(in[1]);
	EXPECT_EQ(wait_or_kill(pid).exit_status, 0);
	EXPECT_NE(access(fifo.c_str(), F_OK), 0);  // nothing made under the old name
}

// A reopening asked for inside a line waits for its end: the line goes
// whole to the file it began in, and the next line whole to the new one.
TEST(RatelimitCli, AReopeningInsideALineWaitsForItsEnd)
{
	FifoOutput output;
	const std::string &fifo = output.fifo, &moved = output.moved;
	const int reader = output.reader, *const in = output.in;
	const pid_t pid = output.pid;
	ASSERT_EQ(write(in[1], "a\nhalf", 6), 6);
	std::string seen;
	ASSERT_TRUE(await(reader, "a\nhalf", &seen));
	ASSERT_EQ(rename(fifo.c_str(), moved.c_str()), 0);
	kill(pid, SIGHUP);
	ASSERT_EQ(write(in[1], " done\nnext\n", 11), 11);
	close(in[1]);
	EXPECT_EQ(wait_or_kill(pid).exit_status, 0);
	std::string rest;
	await(reader, "\n\n", &rest);  // to the end: the writer has closed it
	EXPECT_EQ(seen + rest, "a\nhalf done\n");
	std::ifstream reopened(fifo);
	EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reopened), {}), "next\n");
}

// With --inline-reports the reports and the summary are lines of the output,
// and standard error keeps only errors; -q leaves the summary alone there.
TEST(RatelimitCli, InlineReportsGoAmongTheLines)
{
	const struct {
		std::vector<std::string> args;
		const char *out;
	} cases[] = {
	    {{"-n", "1", "-s", "--inline-reports"},
	     "a\nratelimit: 2 lines suppressed\nratelimit: 3 lines read, 1 passed, 2 suppressed\n"},
	    {{"-n", "1", "-s", "-q", "--inline-reports"},
	     "a\nratelimit: 3 lines read, 1 passed, 2 suppressed\n"},
	    {{"-n", "1", "-q", "--inline-reports"}, "a\n"},
	};
	for (const auto &c : cases) {
		Input input("a\nb\nc");
		const Finished f = run_program(kRatelimit, c.args, input.fd());
		EXPECT_EQ(f.exit_status, 0);
		EXPECT_EQ(f.out, c.out);
		EXPECT_EQ(f.err, "");
	}
	// A last line without a newline is ended before the summary follows it.
	Input open_line("a");
	const Finished f =
	    run_program(kRatelimit, {"-n", "1", "-s", "--inline-reports"}, open_line.fd());
	EXPECT_EQ(f.out, "a\nratelimit: 1 line read, 1 passed, 0 suppressed\n");
}

// SIGUSR1 writes the summary so far and the tool goes on: a storm of them
// under a flood loses no line and splits none.
TEST(RatelimitCli, StatusOnDemandLosesNothing)
{
	int in[2], out[2], err[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	const pid_t pid =
	    start_program(kRatelimit, {"-n", "2000000000", "-s"}, in[0], out[1], err[1]);
	close(in[0]);
	close(out[1]);
	close(err[1]);
	std::string lines;
	for (int i = 0; i < 200000; ++i)
		lines += "line " + std::to_string(i) + "\n";
	// No signal before the tool has written a line: until then it may not
	// yet catch SIGUSR1, whose default ends it.
	std::atomic<bool> started{false};
	std::thread writer([&] {
		for (size_t at = 0; at < lines.size();) {
			const ssize_t n = write(in[1], lines.data() + at,
			                        std::min<size_t>(lines.size() - at, 4096));
			if (n <= 0)
				break;
			at += static_cast<size_t>(n);
			if (started.load())
				kill(pid, SIGUSR1);
		}
		close(in[1]);
	});
	std::string output, errors;
	std::thread reader([&] {
		char block[65536];
		for (ssize_t n; (n = read(out[0], block, sizeof block)) > 0;) {
			output.append(block, static_cast<size_t>(n));
			started.store(true);
		}
	});
	char block[4096];
	for (ssize_t n; (n = read(err[0], block, sizeof block)) > 0;)
		errors.append(block, static_cast<size_t>(n));
	writer.join();
	reader.join();
	const Finished r = wait_program(pid);
	EXPECT_EQ(r.exit_status, 0);
	EXPECT_TRUE(output == lines) << output.size() << " of " << lines.size() << " bytes";
	const size_t statuses = static_cast<size_t>(std::count(errors.begin(), errors.end(), '\n'));
	EXPECT_GT(statuses, 1u) << errors;
	EXPECT_NE(errors.find("ratelimit: 200000 lines read, 200000 passed, 0 suppressed\n"),
	          std::string::npos);
	close(out[0]);
	close(err[0]);
}

// SIGUSR1 during a wait shows the status and the wait goes on, to its
// turn or a stop.
TEST(RatelimitCli, StatusDuringAWait)
{
	int in[2], out[2], err[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	const pid_t pid =
	    start_program(kRatelimit, {"--wait", "-i", "100d", "-s"}, in[0], out[1], err[1]);
	close(in[0]);
	close(out[1]);
	close(err[1]);
	ASSERT_EQ(write(in[1], "a\nb\n", 4), 4);
	std::string output, errors;
	ASSERT_TRUE(await(out[0], "a\n", &output));
	kill(pid, SIGUSR1);
	ASSERT_TRUE(await(err[0], "\n", &errors));
	EXPECT_EQ(errors.rfind("ratelimit: 1 line read, 1 passed, 0 suppressed, ", 0), 0u)
	    << errors;
	kill(pid, SIGTERM);
	const Finished r = wait_or_kill(pid);
	EXPECT_EQ(r.signal, SIGTERM);
	errors += read_all(err[0]);
	EXPECT_NE(
	    errors.find("ratelimit: 2 lines read, 1 passed, 0 suppressed, 1 not yet passed, "),
	    std::string::npos)
	    << errors;
	close(in[1]);
	close(out[0]);
	close(err[0]);
}

}  // namespace
