/* SPDX-License-Identifier: MIT */
// Runs a program with chosen standard streams, for end-to-end tests.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct Finished {
	int exit_status = -1;  // when it exited
	int signal = 0;        // when a signal ended it
	std::string out, err;
};

// A stream the program starts with closed, as `<&-` or `>&-` leave it.
constexpr int kClosed = -2;

// stdin_fd and stdout_fd of -1 mean an empty input and a captured output;
// with errors_to_output, standard error is the same file as standard output.
Finished run_program(const std::string &path, const std::vector<std::string> &args,
                     int stdin_fd = -1, int stdout_fd = -1, bool errors_to_output = false);

// Starts the program on the given descriptors and returns at once, with
// no signal blocked, or those of blocked.
pid_t start_program(const std::string &path, const std::vector<std::string> &args, int stdin_fd,
                    int stdout_fd, int stderr_fd, const sigset_t *blocked = nullptr);

// Waits for a started program; out and err are left empty.
Finished wait_program(pid_t pid);
