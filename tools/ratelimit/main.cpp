// SPDX-License-Identifier: MIT
// ratelimit: pass lines through at a limited rate, reporting what is held
// back.  Here: the operands, one after another, and the exit status.
#include "cli.h"
#include "line_filter.h"
#include "reports.h"
#include "stream.h"
#include "system_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kExitTrouble = 1;
constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kTopKeysShown = 10;

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes text to standard output and closes it, checked like all output.
int print_and_exit(ratelimit::Output &out, ratelimit::Reporter &reporter, const std::string &text)
{
	if (!out.write(text.data(), text.size())) {
		reporter.flush_output();
		return kExitTrouble;
	}
	if (close(STDOUT_FILENO) != 0) {
		reporter.close_error(errno);
		return kExitTrouble;
	}
	return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char **argv)
{
	ratelimit::SystemIo::hold_closed_standard_descriptors();
	ratelimit::Options options;
	ratelimit::parse_command_line(argc, argv, &options);
	ratelimit::SystemIo io;

	struct stat out_stat, err_stat;
	const bool out_known = fstat(STDOUT_FILENO, &out_stat) == 0;
	const bool out_regular = out_known && S_ISREG(out_stat.st_mode);
	options.config.output_is_errors =
	    out_known && fstat(STDERR_FILENO, &err_stat) == 0 && same_file(out_stat, err_stat);
	ratelimit::Output out(io, STDOUT_FILENO), err(io, STDERR_FILENO);
	ratelimit::Reporter reporter(out, err, options.config.output_is_errors);
	if (options.help)
		return print_and_exit(out, reporter, ratelimit::help_text());
	if (options.version)
		return print_and_exit(out, reporter, ratelimit::version_text());

	ratelimit::LineFilter filter(options.config, out, reporter);
	const std::unique_ptr<char[]> buffer(new char[kBlockSize]);

	static const char *const standard_input[] = {"-"};
	const char *const *operands = standard_input;
	int operand_count = 1;
	if (optind < argc) {
		operands = argv + optind;
		operand_count = argc - optind;
	}

	int status = EXIT_SUCCESS;
	ratelimit::ReadStatus read_status = ratelimit::ReadStatus::ok;
	bool cut_short = false;  // a stop came before the end of the last operand
	for (int i = 0; i < operand_count; ++i) {
		const char *name = operands[i];
		// "-" is standard input, which stays open; a file is this operand's own.
		const bool is_stdin = std::strcmp(name, "-") == 0;
		int fd = STDIN_FILENO;
		if (!is_stdin) {
			fd = ratelimit::SystemIo::open_input(name);
			if (fd < 0 && io.stop_signal() != 0) {
				cut_short = true;
				break;
			}
			if (fd < 0) {
				reporter.trouble(name, std::strerror(errno));
				status = kExitTrouble;
				continue;
			}
		}
		struct stat in_stat;
		if (out_regular && fstat(fd, &in_stat) == 0 && same_file(in_stat, out_stat)) {
			reporter.trouble(name, "input file is output file");
			status = kExitTrouble;
		} else {
			read_status = ratelimit::pump(filter, io, fd, buffer.get(), kBlockSize);
			if (read_status == ratelimit::ReadStatus::read_error) {
				reporter.trouble(name, std::strerror(errno));
				status = kExitTrouble;
			}
		}
		if (!is_stdin)
			close(fd);
		if (read_status == ratelimit::ReadStatus::write_error ||
		    read_status == ratelimit::ReadStatus::stopped)
			break;
	}
	filter.finish(cut_short || read_status == ratelimit::ReadStatus::stopped);
	if (options.summary) {
		reporter.summary(filter.account());
		reporter.top_keys(filter.top_keys(kTopKeysShown));
	}
	// An error a file system reports only at close is still a write error.
	if (!out.failed() && close(STDOUT_FILENO) != 0 && io.stop_signal() == 0) {
		reporter.close_error(errno);
		status = kExitTrouble;
	}
	if (out.failed() || err.failed())
		status = kExitTrouble;
	if (io.stop_signal() != 0)
		io.end_by_signal(io.stop_signal());
	return status;
}
