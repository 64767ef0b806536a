// SPDX-License-Identifier: MIT
// ratelimit: pass lines through at a limited rate, reporting what is held back.
#include "line_filter.h"
#include "parse.h"
#include "system_io.h"

#include <fcntl.h>
#include <getopt.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kExitTrouble = 1;
constexpr int kExitUsage = 2;
constexpr size_t kBlockSize = 64 * 1024;

const char kUsage[] =
    "Usage: ratelimit -n N [OPTION]... [FILE]...\n"
    "  or:  ratelimit -i SPAN [OPTION]... [FILE]...\n"
    "Copy the lines of each FILE to standard output at a limited rate, and report\n"
    "on standard error how many lines were held back.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -n, --per-second=N        pass at most N lines in each one-second window\n"
    "                            (0 to 2147483647)\n"
    "  -i, --interval=SPAN       pass a line only when SPAN has gone by since the\n"
    "                            last line passed\n"
    "  -k, --key=FIELDS          a limit of its own for each key: these fields of\n"
    "                            the line, split by runs of blanks\n"
    "  -t, --field-separator=C   split fields at each byte C instead\n"
    "      --key-regex=ERE       a limit for each key: what ERE's first group (or\n"
    "                            the whole match) matches\n"
    "      --max-keys=N          keep at most N keys at once; the rest share one\n"
    "                            limit (default 100000)\n"
    "      --exempt=ERE          pass lines that match ERE, outside every limit\n"
    "  -q, --quiet               do not report suppressed lines\n"
    "  -s, --summary             at the end, report lines read, passed and suppressed\n"
    "      --help                display this help and exit\n"
    "      --version             output version information and exit\n"
    "\n"
    "SPAN is a number of seconds, or a number with a unit: us, ms, s, m or min, h,\n"
    "d (250ms, 1.5m, 2h); the resolution is one microsecond.  FIELDS is a field\n"
    "number, a list or a range, as cut takes them: 2, 1,3, 2-4, 3-.\n"
    "\n"
    "Exit status is 0 on success, 1 if a file could not be read or output failed,\n"
    "and 2 for a usage error.\n"
    "\n"
    "Full documentation: man ratelimit\n";

// The version, as GNU tools give it.
const char kVersionText[] =
    "ratelimit (kern_rate) " KERN_RATE_VERSION "\n"
    "Copyright (C) 2026 The kern_rate developers.\n"
    "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// A build that knows where the project lives says so last.
std::string help_text()
{
	std::string text = kUsage;
	if (KERN_RATE_HOMEPAGE[0] != '\0')
		text += std::string("kern_rate home page: <") + KERN_RATE_HOMEPAGE + ">\n";
	return text;
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void usage_error(const char *format, ...)
{
	std::fputs("ratelimit: ", stderr);
	va_list args;
	va_start(args, format);
	std::vfprintf(stderr, format, args);
	va_end(args);
	std::fputs("\nTry 'ratelimit --help' for more information.\n", stderr);
	std::exit(kExitUsage);
}

enum { kHelp = 256, kVersion, kKeyRegex, kExempt, kMaxKeys };

const option kLongOptions[] = {
    {"per-second", required_argument, nullptr, 'n'},
    {"interval", required_argument, nullptr, 'i'},
    {"key", required_argument, nullptr, 'k'},
    {"field-separator", required_argument, nullptr, 't'},
    {"key-regex", required_argument, nullptr, kKeyRegex},
    {"max-keys", required_argument, nullptr, kMaxKeys},
    {"exempt", required_argument, nullptr, kExempt},
    {"quiet", no_argument, nullptr, 'q'},
    {"summary", no_argument, nullptr, 's'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// getopt's complaints, in GNU's words, after the program's own name.
[[noreturn]] void option_error(int result, const char *word)
{
	const bool is_long = std::strncmp(word, "--", 2) == 0;
	const std::string name(word, std::strcspn(word, "="));
	if (result == ':') {
		if (is_long)
			usage_error("option '%s' requires an argument", name.c_str());
		usage_error("option requires an argument -- '%c'", optopt);
	}
	if (!is_long)
		usage_error("invalid option -- '%c'", optopt);
	if (optopt != 0)
		usage_error("option '%s' doesn't allow an argument", name.c_str());
	std::string possibilities;
	int matches = 0;
	for (const option *o = kLongOptions; o->name != nullptr; ++o)
		if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0) {
			possibilities += std::string(" '--") + o->name + "'";
			++matches;
		}
	if (matches > 1)
		usage_error("option '%s' is ambiguous; possibilities:%s", name.c_str(),
		            possibilities.c_str());
	usage_error("unrecognized option '%s'", name.c_str());
}

void compile(const char *option_name, const char *pattern, regex_t *regex)
{
	const int error = regcomp(regex, pattern, REG_EXTENDED);
	if (error != 0) {
		char text[256];
		regerror(error, regex, text, sizeof text);
		usage_error("invalid regular expression for %s '%s': %s", option_name, pattern, text);
	}
}

struct Options {
	ratelimit::Config config;
	bool summary = false;
	bool help = false;
	bool version = false;
	regex_t key_regex, exempt;

	void free_patterns()
	{
		if (config.key.regex != nullptr)
			regfree(&key_regex);
		if (config.exempt != nullptr)
			regfree(&exempt);
	}
};

void parse_options(int argc, char **argv, Options *options)
{
	ratelimit::Config &config = options->config;
	bool per_second = false, interval = false, key_fields = false, key_regex = false;
	const char *separator = nullptr;
	opterr = 0;
	int opt;
	while ((opt = getopt_long(argc, argv, ":n:i:k:t:qs", kLongOptions, nullptr)) != -1) {
		switch (opt) {
		case 'n':
			if (!ratelimit::parse_count(optarg, &config.maxpps))
				usage_error("invalid number of lines per second '%s' "
				            "(a whole number from 0 to 2147483647)",
				            optarg);
			per_second = true;
			break;
		case 'i':
			switch (ratelimit::parse_span(optarg, &config.interval)) {
			case ratelimit::SpanError::none:
				break;
			case ratelimit::SpanError::negative:
				usage_error("invalid interval '%s': it is negative", optarg);
			case ratelimit::SpanError::too_fine:
				usage_error("invalid interval '%s': finer than a microsecond", optarg);
			case ratelimit::SpanError::too_large:
				usage_error("invalid interval '%s': too large", optarg);
			case ratelimit::SpanError::malformed:
				usage_error("invalid interval '%s' (seconds, or a number with a unit: "
				            "us, ms, s, m, min, h, d)",
				            optarg);
			}
			interval = true;
			break;
		case 'k':
			if (!ratelimit::parse_fields(optarg, &config.key.fields))
				usage_error("invalid field list '%s' (fields are numbered from 1: "
				            "2, 1,3, 2-4 or 3-)",
				            optarg);
			key_fields = true;
			break;
		case 't':
			if (std::strlen(optarg) != 1)
				usage_error("the field separator must be a single byte: '%s'", optarg);
			separator = optarg;
			break;
		case kKeyRegex:
			compile("--key-regex", optarg, &options->key_regex);
			key_regex = true;
			break;
		case kExempt:
			compile("--exempt", optarg, &options->exempt);
			config.exempt = &options->exempt;
			break;
		case kMaxKeys: {
			int keys = 0;
			if (!ratelimit::parse_count(optarg, &keys) || keys == 0)
				usage_error("invalid number of keys '%s' (a whole number from 1 to 2147483647)",
				            optarg);
			config.max_keys = static_cast<size_t>(keys);
			break;
		}
		case 'q':
			config.quiet = true;
			break;
		case 's':
			options->summary = true;
			break;
		case kHelp:
			options->help = true;
			return;
		case kVersion:
			options->version = true;
			return;
		default:
			option_error(opt, argv[optind - 1]);
		}
	}
	if (per_second && interval)
		usage_error("-n and -i cannot be used together");
	if (!per_second && !interval)
		usage_error("one of -n or -i is required");
	if (key_fields && key_regex)
		usage_error("-k and --key-regex cannot be used together");
	if (separator != nullptr && !key_fields)
		usage_error("-t goes with -k");
	config.mode = per_second ? ratelimit::Mode::per_second : ratelimit::Mode::interval;
	if (key_fields) {
		config.key.kind = ratelimit::KeySpec::Kind::fields;
		config.key.separator = separator != nullptr ? static_cast<unsigned char>(*separator) : -1;
	} else if (key_regex) {
		config.key.kind = ratelimit::KeySpec::Kind::regex;
		config.key.regex = &options->key_regex;
		config.key.regex_has_group = options->key_regex.re_nsub > 0;
	}
}

// A standard descriptor that is closed would be taken by the next file
// opened.  Each closed one gets /dev/null, opened the other way round, so
// that using it fails with "Bad file descriptor", as using it closed would.
void hold_closed_standard_descriptors()
{
	for (int fd = 0; fd <= 2; ++fd) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
		if (held != fd)
			std::_Exit(kExitTrouble);
	}
}

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes text to standard output and closes it, checked like all output.
int print_and_exit(ratelimit::Io &io, const std::string &text)
{
	ratelimit::Output out(io, STDOUT_FILENO);
	const bool written = out.write(text.data(), text.size());
	const int error = written ? (close(STDOUT_FILENO) == 0 ? 0 : errno) : out.error();
	if (error == 0)
		return EXIT_SUCCESS;
	std::fprintf(stderr, "ratelimit: write error: %s\n", std::strerror(error));
	return kExitTrouble;
}

}  // namespace

int main(int argc, char **argv)
{
	hold_closed_standard_descriptors();
	Options options;
	parse_options(argc, argv, &options);
	ratelimit::SystemIo io;
	if (options.help)
		return print_and_exit(io, help_text());
	if (options.version)
		return print_and_exit(io, kVersionText);

	struct stat out_stat, err_stat;
	const bool out_known = fstat(STDOUT_FILENO, &out_stat) == 0;
	const bool out_regular = out_known && S_ISREG(out_stat.st_mode);
	options.config.output_is_errors =
	    out_known && fstat(STDERR_FILENO, &err_stat) == 0 && same_file(out_stat, err_stat);

	ratelimit::Output out(io, STDOUT_FILENO), err(io, STDERR_FILENO);
	ratelimit::LineFilter filter(options.config, out, err);
	const std::unique_ptr<char[]> buffer(new char[kBlockSize]);
	const auto trouble = [&](const char *name, const char *problem) {
		const std::string text = std::string("ratelimit: ") + name + ": " + problem + "\n";
		err.write(text.data(), text.size());
	};

	static const char *const standard_input[] = {"-"};
	const char *const *operands = standard_input;
	int operand_count = 1;
	if (optind < argc) {
		operands = argv + optind;
		operand_count = argc - optind;
	}

	int status = EXIT_SUCCESS;
	ratelimit::ReadStatus read_status = ratelimit::ReadStatus::ok;
	for (int i = 0; i < operand_count; ++i) {
		const char *name = operands[i];
		// "-" is standard input, which stays open; a file is this operand's own.
		const bool is_stdin = std::strcmp(name, "-") == 0;
		int fd = STDIN_FILENO;
		if (!is_stdin) {
			do
				fd = open(name, O_RDONLY | O_CLOEXEC);
			while (fd < 0 && errno == EINTR);
			if (fd < 0) {
				trouble(name, std::strerror(errno));
				status = kExitTrouble;
				continue;
			}
		}
		struct stat in_stat;
		if (out_regular && fstat(fd, &in_stat) == 0 && same_file(in_stat, out_stat)) {
			trouble(name, "input file is output file");
			status = kExitTrouble;
		} else {
			read_status = ratelimit::pump(filter, io, fd, buffer.get(), kBlockSize);
			if (read_status == ratelimit::ReadStatus::read_error) {
				trouble(name, std::strerror(errno));
				status = kExitTrouble;
			}
		}
		if (!is_stdin)
			close(fd);
		if (read_status == ratelimit::ReadStatus::write_error ||
		    read_status == ratelimit::ReadStatus::stopped)
			break;
	}
	filter.finish();
	if (options.summary)
		filter.write_summary();
	// An error a file system reports only at close is still a write error.
	if (!out.failed() && close(STDOUT_FILENO) != 0) {
		trouble("write error", std::strerror(errno));
		status = kExitTrouble;
	}
	if (out.failed() || err.failed())
		status = kExitTrouble;
	options.free_patterns();
	if (io.stop_signal() != 0)
		io.end_by_signal(io.stop_signal());
	return status;
}
