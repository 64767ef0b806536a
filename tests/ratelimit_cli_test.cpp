// SPDX-License-Identifier: MIT
// The ratelimit program end to end, in everything that does not depend on
// how fast the clock runs: the account, exact bytes, errors and exit codes.
#include "support/captured_fd.h"
#include "support/subprocess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The path comes from a macro that the build must define; without it this does not compile.
const std::string kRatelimit = RATELIMIT_PATH;
const char *const kTryHelp = "Try 'ratelimit --help' for more information.\n";

// An input file, rewound, for the program's standard input.
class Input {
public:
	explicit Input(const std::string &bytes)
	{
		// pwrite() leaves the file offset where it is, so a program given this descriptor starts
		// at the first byte.
		EXPECT_EQ(pwrite(file_.fd(), bytes.data(), bytes.size(), 0),
		          static_cast<ssize_t>(bytes.size()));
	}
	int fd() const { return file_.fd(); }
	// Asks for the position without moving it. Descriptors inherited by a child process share one
	// offset with the parent's, so what the program has read shows up here.
	off_t offset() const { return lseek(file_.fd(), 0, SEEK_CUR); }

private:
	CapturedFd file_;
};

TEST(RatelimitCli, BadUsageExitsTwoBeforeReadingInput)
{
	// Messages are searched for as substrings. The first four leave out the program name, and
	// those that quote a bad value stop at the closing quote, so whatever surrounds them is not
	// checked.
	const struct {
		std::vector<std::string> args;
		const char *message;
	} cases[] = {
	    {{"-x"}, "invalid option -- 'x'\n"},
	    {{"--bogus"}, "unrecognized option '--bogus'\n"},
	    {{"-n"}, "option requires an argument -- 'n'\n"},
	    {{"--interval"}, "option '--interval' requires an argument\n"},
	    {{"-n", "5x"}, "ratelimit: invalid number of lines per second '5x'"},
	    {{"-n", "-1"}, "ratelimit: invalid number of lines per second '-1'"},
	    {{"-n", "99999999999"}, "ratelimit: invalid number of lines per second '99999999999'"},
	    {{"--per-second="}, "ratelimit: invalid number of lines per second ''"},
	    {{"-i", "abc"}, "ratelimit: invalid interval 'abc'"},
	    {{"-i", "0.1234567"}, "ratelimit: invalid interval '0.1234567'"},
	    {{"-n", "5", "-i", "1"}, "ratelimit: -n and -i cannot be used together\n"},
	    {{}, "ratelimit: one of -n or -i is required\n"},
	    {{"-q", "-s", "file"}, "ratelimit: one of -n or -i is required\n"},
	};
	for (const auto &c : cases) {
		// One case has no arguments, so args[0] may be used only after the empty() test.
		SCOPED_TRACE(::testing::Message() << "with " << c.args.size() << " args: "
		                                  << (c.args.empty() ? "" : c.args[0]));
		Input input("never read\n");
		const Finished f = run_program(kRatelimit, c.args, input.fd());
		// Status 2 stands for bad usage; the read and write failures tested further down end with
		// 1.
		EXPECT_EQ(f.exit_status, 2);
		EXPECT_EQ(f.out, "");
		EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
		EXPECT_NE(f.err.find(kTryHelp), std::string::npos) << f.err;
		// An offset still at 0 shows that the options were rejected before any input was consumed.
		EXPECT_EQ(input.offset(), 0);
	}
}

TEST(RatelimitCli, HelpAndVersion)
{
	const Finished help = run_program(kRatelimit, {"--help"});
	EXPECT_EQ(help.exit_status, 0);
	// rfind() with position 0 can match only at the start, so this tests a prefix.
	EXPECT_EQ(help.out.rfind("Usage: ratelimit -n N", 0), 0u) << help.out;
	EXPECT_NE(help.out.find("--per-second=N"), std::string::npos);
	EXPECT_EQ(help.err, "");

	const Finished version = run_program(kRatelimit, {"--version"});
	EXPECT_EQ(version.exit_status, 0);
	EXPECT_EQ(version.out.rfind("ratelimit (kern_rate) ", 0), 0u) << version.out;
}

// Everything passes with no limit and with a zero interval, and comes out
// exactly as it went in: NUL bytes, bytes of every value, no final newline.
TEST(RatelimitCli, OutputIsByteExact)
{
	std::string bytes;
	// Takes the top byte of a 32-bit product, giving a scattered but repeatable sequence that
	// starts 0, 158. Unsigned arithmetic makes the wrap well defined.
	for (uint32_t i = 0; i < 300000; ++i)
		bytes += static_cast<char>((i * 2654435761u) >> 24);
	// The length is given because a plain C string would end at the first NUL: 2 NULs and 20
	// characters make 22.
	bytes += std::string("\0\0 end without newline", 22);
	// The first limit is far above the number of lines in the input, and the second asks for no
	// time between lines.
	const std::vector<std::string> unlimited[] = {{"-n", "2147483647"}, {"-i", "0"}};
	for (const std::vector<std::string> &args : unlimited) {
		SCOPED_TRACE(args[0]);
		Input input(bytes);
		const Finished f = run_program(kRatelimit, args, input.fd());
		EXPECT_EQ(f.exit_status, 0);
		// Compared inside EXPECT_TRUE so that a mismatch prints a size and not 300000 raw bytes.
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
	// -q keeps the suppression reports out of standard error, so the summary from -s comes first,
	// where the sscanf() below expects it.
	const Finished f = run_program(kRatelimit, {"-n", "1000", "-s", "-q"}, input.fd());
	EXPECT_EQ(f.exit_status, 0);

	unsigned long long read = 0, passed = 0, suppressed = 0;
	ASSERT_EQ(std::sscanf(f.err.c_str(), "ratelimit: %llu lines read, %llu passed, %llu suppressed",
	                      &read, &passed, &suppressed),
	          3)
	    << f.err;
	EXPECT_EQ(read, static_cast<unsigned long long>(kLines));
	EXPECT_EQ(read, passed + suppressed);
	// The first window alone lets 1000 lines through. How many more pass depends on how long the
	// run takes, so there is no upper figure.
	EXPECT_GE(passed, 1000u);

	unsigned long long lines_out = 0;
	long previous = -1;
	for (size_t at = 0; at < f.out.size(); ++lines_out) {
		const size_t newline = f.out.find('\n', at);
		// The input ends with a newline, so output without one at the end would mean that a line
		// was cut.
		ASSERT_NE(newline, std::string::npos) << "a cut line";
		const long value = std::stol(f.out.substr(at, newline - at));
		// Strictly rising numbers rule out reordered and repeated lines while allowing gaps where
		// lines were suppressed.
		ASSERT_GT(value, previous);
		previous = value;
		at = newline + 1;
	}
	EXPECT_EQ(lines_out, passed);
}

TEST(RatelimitCli, UnreadableOperandsAreReportedAndTheRestRead)
{
	// An array and not a pointer to a literal, because mkdtemp() overwrites the X's in place.
	char dir[] = "/tmp/ratelimit-cli-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string file = std::string(dir) + "/lines";
	FILE *out = std::fopen(file.c_str(), "w");
	ASSERT_NE(out, nullptr);
	std::fputs("from the file\n", out);
	std::fclose(out);
	const std::string missing = std::string(dir) + "/missing";

	Input input("from standard input\n");
	// The two bad operands stand before and between good ones, so the expected output shows that
	// reading goes on after each failure. The file is named twice and must be read from its start
	// both times; "-" stands for standard input.
	const Finished f =
	    run_program(kRatelimit, {"-n", "100", missing, file, dir, "-", file}, input.fd());
	EXPECT_EQ(f.exit_status, 1);
	EXPECT_EQ(f.out, "from the file\nfrom standard input\nfrom the file\n");
	EXPECT_EQ(f.err, "ratelimit: " + missing + ": No such file or directory\n" +
	                     "ratelimit: " + dir + ": Is a directory\n");
	// The file goes first, since rmdir() removes only empty directories.
	std::remove(file.c_str());
	rmdir(dir);
}

TEST(RatelimitCli, FailedWriteExitsOneWithTheSummary)
{
	// On Linux, writes to this device fail with ENOSPC, which stands in for a full disk.
	const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(full, 0);
	Input input("a\nb\nc\n");
	const Finished f = run_program(kRatelimit, {"-n", "10", "-s"}, input.fd(), full);
	close(full);
	// The summary still counts 3 lines as passed: the account records what the limit decided, not
	// what reached the output.
	EXPECT_EQ(f.exit_status, 1);
	EXPECT_EQ(f.err, "ratelimit: write error: No space left on device\n"
	                 "ratelimit: 3 lines read, 3 passed, 0 suppressed\n");
}

TEST(RatelimitCli, ClosedPipeDownstreamEndsItLikeCat)
{
	int pipe_fds[2];
	ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
	// With the only read end closed before the program starts, its first write raises SIGPIPE. The
	// test expects death by that signal, not an error message and an exit status.
	close(pipe_fds[0]);
	Input input("a\nb\n");
	const Finished f = run_program(kRatelimit, {"-n", "10"}, input.fd(), pipe_fds[1]);
	close(pipe_fds[1]);
	EXPECT_EQ(f.signal, SIGPIPE);
}

}  // namespace
