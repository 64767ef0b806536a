// SPDX-License-Identifier: MIT
#include "command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Starts a child process with its output joined into one pipe, and turns the way it ended, or the
// reason it did not start, into an exit status.
extern char **environ;

namespace ratelimit {

Command start_command(char *const argv[], const sigset_t &signal_mask)
{
	Command command;
	int ends[2];
	// Close-on-exec keeps both pipe ends out of the new program; the copies made by dup2 lack the
	// flag and survive.
	if (pipe2(ends, O_CLOEXEC) != 0) {
		command.error = errno;
		return command;
	}
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attributes;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
	posix_spawnattr_init(&attributes);
	posix_spawnattr_setsigmask(&attributes, &signal_mask);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
	// Signals caught here are default there, as exec leaves them; those
	// ignored when the tool started stay ignored.
	const int error = posix_spawnp(&command.pid, argv[0], &actions, &attributes, argv, environ);
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
	// The child has its own copies; were this one left open, the reader would never see end of
	// file.
	close(ends[1]);
	if (error != 0) {
		close(ends[0]);
		command.pid = -1;
		command.error = error;
		return command;
	}
	command.output = ends[0];
	return command;
}

int shell_status(int status)
{
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return WEXITSTATUS(status);
}

int not_started_status(int error) { return error == ENOENT ? 127 : 126; }

}  // namespace ratelimit
