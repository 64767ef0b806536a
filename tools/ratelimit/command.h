// SPDX-License-Identifier: MIT
// The command ratelimit runs after --: started with its standard output and
// standard error joined into one pipe that the filter reads, as 2>&1 would
// join them, and its standard input inherited; its status as a shell gives
// it.
#pragma once

#include <sys/types.h>

namespace ratelimit {

struct Command {
	pid_t pid = -1;
	int output = -1;  // the pipe's end the filter reads
	int error = 0;    // why it could not be started, as errno
};

// Starts argv[0], found on PATH as execvp finds it and, a file the kernel
// cannot run, run by /bin/sh as execvp runs it, with signal_mask as its
// mask of blocked signals.
Command start_command(char *const argv[], const sigset_t &signal_mask);

// The exit status a shell gives a process that ended with wait status
// `status`: its exit code, or 128 + N when signal N ended it.
int shell_status(int status);
// The signal that ended a process of wait status `status`, or 0.
int ending_signal(int status);

// What a command that could not be started exits with, as env and nohup
// do: 127 when it is not found, 126 when it is there but cannot be run.
int not_started_status(int error);

}  // namespace ratelimit
