// SPDX-License-Identifier: MIT
// ratelimit: pass lines through at a limited rate, reporting what is held
// back.  Here: the output, the operands one after another or the command
// whose output is read, and the exit status.
#include "cli.h"
#include "command.h"
#include "housekeeping.h"
#include "line_filter.h"
#include "reports.h"
#include "stream.h"
#include "system_io.h"

#include <fcntl.h>
#include <signal.h>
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
int print_and_exit(ratelimit::Io &io, const std::string &text)
{
	ratelimit::Output out(io, STDOUT_FILENO), err(io, STDERR_FILENO);
	ratelimit::Reporter reporter(out, err, false);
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

// The operands, one stream after another.  Sets *cut_short when a stop
// came before the last of them ended.
int read_operands(int argc, char **argv, ratelimit::LineFilter &filter, ratelimit::SystemIo &io,
                  ratelimit::Output &out, ratelimit::Reporter &reporter,
                  ratelimit::Housekeeping &chores, char *buffer, bool *cut_short)
{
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
			fd = ratelimit::SystemIo::open_input(name);
			if (fd < 0 && io.stop_signal() != 0) {
				*cut_short = true;
				break;
			}
			if (fd < 0) {
				reporter.trouble(name, std::strerror(errno));
				status = kExitTrouble;
				continue;
			}
		}
		// The output as it is now: a reopening may have made it another file.
		struct stat in_stat, out_stat;
		if (fstat(out.fd(), &out_stat) == 0 && S_ISREG(out_stat.st_mode) &&
		    fstat(fd, &in_stat) == 0 && same_file(in_stat, out_stat)) {
			reporter.trouble(name, "input file is output file");
			status = kExitTrouble;
		} else {
			read_status = ratelimit::pump(filter, io, fd, buffer, kBlockSize, &chores);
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
	*cut_short = *cut_short || read_status == ratelimit::ReadStatus::stopped;
	return status;
}

}  // namespace

int main(int argc, char **argv)
{
	ratelimit::SystemIo::hold_closed_standard_descriptors();
	// The command starts with the signals blocked that were blocked here.
	sigset_t inherited_mask;
	sigprocmask(SIG_SETMASK, nullptr, &inherited_mask);
	ratelimit::Options options;
	ratelimit::parse_command_line(argc, argv, &options);
	ratelimit::SystemIo io;
	if (options.config.wait)
		io.use_precise_clock();
	if (options.help)
		return print_and_exit(io, ratelimit::help_text());
	if (options.version)
		return print_and_exit(io, ratelimit::version_text());

	ratelimit::Output err(io, STDERR_FILENO);
	int out_fd = STDOUT_FILENO;
	if (options.output != nullptr) {
		out_fd = ratelimit::open_output(options.output);
		if (out_fd < 0) {
			ratelimit::Output none(io, STDOUT_FILENO);
			ratelimit::Reporter(none, err, false)
			    .trouble(options.output, std::strerror(errno));
			return kExitTrouble;
		}
		io.reopen_on_hangup();
	}
	struct stat out_stat, err_stat;
	options.config.output_is_errors = fstat(out_fd, &out_stat) == 0 &&
	                                  fstat(STDERR_FILENO, &err_stat) == 0 &&
	                                  same_file(out_stat, err_stat);
	ratelimit::Output out(io, out_fd);
	ratelimit::Reporter reporter(out, err, options.config.output_is_errors,
	                             options.inline_reports);
	ratelimit::LineFilter filter(options.config, out, reporter);
	ratelimit::Housekeeping chores(io, filter, reporter, out, options.output, kTopKeysShown);
	const std::unique_ptr<char[]> buffer(new char[kBlockSize]);

	int status = EXIT_SUCCESS;
	bool cut_short = false;
	ratelimit::Command command;
	if (options.command != nullptr) {
		ratelimit::SystemIo::become_subreaper();
		command = ratelimit::start_command(options.command, inherited_mask);
		if (command.pid < 0) {
			reporter.trouble(options.command[0], std::strerror(command.error));
			return ratelimit::not_started_status(command.error);
		}
		io.watch_command(command.pid);
		const ratelimit::ReadStatus read_status =
		    ratelimit::pump(filter, io, command.output, buffer.get(), kBlockSize, &chores,
		                    ratelimit::OnWriteError::read_on);
		if (read_status == ratelimit::ReadStatus::read_error) {
			reporter.trouble(options.command[0], std::strerror(errno));
			status = kExitTrouble;
		}
		cut_short = read_status == ratelimit::ReadStatus::stopped;
	} else {
		status = read_operands(argc, argv, filter, io, out, reporter, chores, buffer.get(),
		                       &cut_short);
	}
	// A last line that no newline ended waits for its turn too.
	if (options.config.wait && !cut_short)
		cut_short = !ratelimit::settle_in_turn(filter, io, &chores);
	filter.finish(cut_short);
	// Without -s, lines mostly without a time still say so: their limit is
	// not what it seems.
	const ratelimit::Account &account = filter.account();
	if (!options.summary && account.event_time && account.timed &&
	    account.untimed > account.read / 2)
		reporter.mostly_untimed(account.untimed, account.read, options.event_time.option,
		                        options.event_time.format_name);
	if (options.summary) {
		reporter.summary(account);
		reporter.top_keys(filter.top_keys(kTopKeysShown));
	}
	reporter.end_output();
	// An error a file system reports only at close is still a write error.
	if (!out.failed() && close(out.fd()) != 0 && io.stop_signal() == 0) {
		reporter.close_error(errno);
		status = kExitTrouble;
	}
	if (out.failed() || err.failed())
		status = kExitTrouble;

	// The command's status is the run's, once its output has all been read;
	// the tool's own trouble shows only when the command succeeded.
	int wait_status = 0;
	if (command.pid > 0) {
		close(command.output);
		if (!io.stopped_while_command_ran() && io.wait_command(&wait_status)) {
			// Killed, it is seen as killed: a service manager takes death by
			// SIGTERM for a clean stop, but 143 for a failure.
			if (ratelimit::ending_signal(wait_status) != 0)
				io.end_by_signal(ratelimit::ending_signal(wait_status));
			const int command_status = ratelimit::shell_status(wait_status);
			return command_status != 0 ? command_status : status;
		}
	}
	if (io.stop_signal() != 0)
		io.end_by_signal(io.stop_signal());
	return status;
}
