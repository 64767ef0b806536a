/* SPDX-License-Identifier: MIT */
// Runs a program to its end with chosen standard streams, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct Finished {
	int exit_status = -1;  // when it exited
	int signal = 0;        // when a signal ended it
	std::string out, err;
};

// stdin_fd and stdout_fd of -1 mean an empty input and a captured output.
Finished run_program(const std::string &path, const std::vector<std::string> &args,
                     int stdin_fd = -1, int stdout_fd = -1);
