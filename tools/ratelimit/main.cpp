// SPDX-License-Identifier: MIT
// ratelimit: pass lines through at a limited rate, reporting what is held back.
#include "line_filter.h"
#include "options.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kExitTrouble = 1;
constexpr int kExitUsage = 2;
constexpr size_t kBlockSize = 64 * 1024;

void usage()
{
	std::fputs(
	    "Usage: ratelimit -n N [OPTION]... [FILE]...\n"
	    "  or:  ratelimit -i SECONDS [OPTION]... [FILE]...\n"
	    "Copy the lines of each FILE to standard output at a limited rate, and report\n"
	    "on standard error how many lines were held back.\n"
	    "With no FILE, or when FILE is -, read standard input.\n"
	    "\n"
	    "  -n, --per-second=N      pass at most N lines in each one-second window\n"
	    "                          (0 to 2147483647)\n"
	    "  -i, --interval=SECONDS  pass a line only when SECONDS have gone by since the\n"
	    "                          last line passed (up to six decimal places)\n"
	    "  -q, --quiet             do not report suppressed lines\n"
	    "  -s, --summary           at the end, report lines read, passed and suppressed\n"
	    "      --help              display this help and exit\n"
	    "      --version           output version information and exit\n"
	    "\n"
	    "Exit status is 0 on success, 1 if a file could not be read or output failed,\n"
	    "and 2 for a usage error.\n",
	    stdout);
}

[[noreturn]] void try_help()
{
	std::fputs("Try 'ratelimit --help' for more information.\n", stderr);
	std::exit(kExitUsage);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void usage_error(const char *format, ...)
{
	std::fputs("ratelimit: ", stderr);
	va_list args;
	va_start(args, format);
	std::vfprintf(stderr, format, args);
	va_end(args);
	std::fputs("\n", stderr);
	try_help();
}

struct Options {
	ratelimit::Config config;
	bool summary = false;
};

Options parse_options(int argc, char **argv)
{
	enum { kHelp = 256, kVersion };
	static const option long_options[] = {
	    {"per-second", required_argument, nullptr, 'n'},
	    {"interval", required_argument, nullptr, 'i'},
	    {"quiet", no_argument, nullptr, 'q'},
	    {"summary", no_argument, nullptr, 's'},
	    {"help", no_argument, nullptr, kHelp},
	    {"version", no_argument, nullptr, kVersion},
	    {nullptr, 0, nullptr, 0},
	};
	Options options;
	ratelimit::Config &config = options.config;
	bool per_second = false, interval = false;
	int opt;
	while ((opt = getopt_long(argc, argv, "n:i:qs", long_options, nullptr)) != -1) {
		switch (opt) {
		case 'n':
			if (!ratelimit::parse_count(optarg, &config.maxpps))
				usage_error("invalid number of lines per second '%s' "
				            "(a whole number from 0 to 2147483647)",
				            optarg);
			per_second = true;
			break;
		case 'i':
			if (!ratelimit::parse_seconds(optarg, &config.interval))
				usage_error("invalid interval '%s' "
				            "(seconds, with at most six decimal places)",
				            optarg);
			interval = true;
			break;
		case 'q':
			config.quiet = true;
			break;
		case 's':
			options.summary = true;
			break;
		case kHelp:
			usage();
			std::exit(EXIT_SUCCESS);
		case kVersion:
			std::printf("ratelimit (kern_rate) %s\n", KERN_RATE_VERSION);
			std::exit(EXIT_SUCCESS);
		default:
			// getopt_long has already said what was wrong.
			try_help();
		}
	}
	if (per_second && interval)
		usage_error("-n and -i cannot be used together");
	if (!per_second && !interval)
		usage_error("one of -n or -i is required");
	config.mode = per_second ? ratelimit::Mode::per_second : ratelimit::Mode::interval;
	return options;
}

// Opens an operand as cat does: "-" is standard input.
int open_operand(const char *name)
{
	if (std::strcmp(name, "-") == 0)
		return STDIN_FILENO;
	int fd;
	do
		fd = open(name, O_RDONLY | O_CLOEXEC);
	while (fd < 0 && errno == EINTR);
	return fd;
}

}  // namespace

int main(int argc, char **argv)
{
	const Options options = parse_options(argc, argv);
	ratelimit::LineFilter filter(options.config, STDOUT_FILENO, STDERR_FILENO);
	const std::unique_ptr<char[]> buffer(new char[kBlockSize]);

	static const char *const standard_input[] = {"-"};
	const char *const *operands = standard_input;
	int operand_count = 1;
	if (optind < argc) {
		operands = argv + optind;
		operand_count = argc - optind;
	}

	int status = EXIT_SUCCESS;
	for (int i = 0; i < operand_count && !filter.failed(); ++i) {
		const char *name = operands[i];
		const int fd = open_operand(name);
		if (fd < 0) {
			std::fprintf(stderr, "ratelimit: %s: %s\n", name, std::strerror(errno));
			status = kExitTrouble;
			continue;
		}
		const ratelimit::ReadStatus read_status =
		    ratelimit::filter_fd(filter, fd, buffer.get(), kBlockSize);
		if (read_status == ratelimit::ReadStatus::read_error) {
			std::fprintf(stderr, "ratelimit: %s: %s\n", name, std::strerror(errno));
			status = kExitTrouble;
		}
		if (fd != STDIN_FILENO)
			close(fd);
	}
	if (!filter.finish())
		status = kExitTrouble;
	if (options.summary)
		filter.write_summary();
	return status;
}
