// SPDX-License-Identifier: MIT
#include "subprocess.h"

#include "captured_fd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

// Spawns a program with redirected standard streams, waits for it to end, and only then collects
// its status and captured output.
extern char **environ;

Finished run_program(const std::string &path, const std::vector<std::string> &args,
                     int stdin_fd, int stdout_fd)
{
	CapturedFd out, err;
	const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (empty < 0)
		std::abort();

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// The duplicates made in the child stay open across exec, though the original /dev/null
	// descriptor closes there.
	posix_spawn_file_actions_adddup2(&actions, stdin_fd >= 0 ? stdin_fd : empty, 0);
	posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : out.fd(), 1);
	posix_spawn_file_actions_adddup2(&actions, err.fd(), 2);

	// As in a shell pipeline: a closed pipe downstream is fatal.
	posix_spawnattr_t attributes;
	// An ignored signal stays ignored across exec, so SIGPIPE is put back to its default
	// explicitly.
	posix_spawnattr_init(&attributes);
	sigset_t defaults;
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGPIPE);
	posix_spawnattr_setsigdefault(&attributes, &defaults);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

	// The pointers borrow from path and args; the path doubles as argv[0], and a null must end the
	// list.
	std::vector<char *> argv;
	argv.push_back(const_cast<char *>(path.c_str()));
	for (const std::string &arg : args)
		argv.push_back(const_cast<char *>(arg.c_str()));
	argv.push_back(nullptr);

	pid_t pid;
	if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ) != 0)
		std::abort();
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	close(empty);

	int status;
	// Tries again when a signal interrupts the wait.
	while (waitpid(pid, &status, 0) < 0)
		;
	Finished finished;
	// After a signal death exit_status stays -1; after a normal exit signal stays 0.
	if (WIFEXITED(status))
		finished.exit_status = WEXITSTATUS(status);
	if (WIFSIGNALED(status))
		finished.signal = WTERMSIG(status);
	finished.out = out.contents();
	finished.err = err.contents();
	return finished;
}
