// SPDX-License-Identifier: MIT
#include "subprocess.h"

#include "captured_fd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

// Spawns a program with chosen standard streams and signal state, waits for it and turns its wait
// status into a Finished. run_program does all of this in one call; a test that must act while the
// program runs calls start_program and wait_program itself. The child gets the caller's
// environment through environ, so a setenv made before the start reaches it.
extern char **environ;

namespace {

// -1 and kClosed stand for themselves; a descriptor is put in place.
void place(posix_spawn_file_actions_t *actions, int fd, int target)
{
	if (fd == kClosed)
		posix_spawn_file_actions_addclose(actions, target);
	else
		posix_spawn_file_actions_adddup2(actions, fd, target);
}

}  // namespace

pid_t start_program(const std::string &path, const std::vector<std::string> &args, int stdin_fd,
                    int stdout_fd, int stderr_fd, const sigset_t *blocked)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	place(&actions, stdin_fd, 0);
	place(&actions, stdout_fd, 1);
	place(&actions, stderr_fd, 2);

	// As in a shell pipeline: a closed pipe downstream is fatal, and the
	// signals that end the program have their default actions.
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	sigset_t defaults;
	sigemptyset(&defaults);
	for (const int signal : {SIGPIPE, SIGINT, SIGTERM})
		sigaddset(&defaults, signal);
	posix_spawnattr_setsigdefault(&attributes, &defaults);
	sigset_t none;
	sigemptyset(&none);
	posix_spawnattr_setsigmask(&attributes, blocked != nullptr ? blocked : &none);
	// Without these flags posix_spawn ignores both signal sets, and the child would inherit the
	// caller's mask and ignored signals.
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

	// The pointers borrow from path and args, which outlive the spawn; argv[0] is the path itself.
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
	return pid;
}

Finished wait_program(pid_t pid)
{
	int status;
	// Tries again when a signal interrupts the wait.
	while (waitpid(pid, &status, 0) < 0)
		;
	Finished finished;
	// Only one branch applies: after exit 2, signal stays 0; after SIGTERM, exit_status stays -1.
	if (WIFEXITED(status))
		finished.exit_status = WEXITSTATUS(status);
	if (WIFSIGNALED(status))
		finished.signal = WTERMSIG(status);
	return finished;
}

Finished run_program(const std::string &path, const std::vector<std::string> &args, int stdin_fd,
                     int stdout_fd, bool errors_to_output)
{
	CapturedFd out, err;
	const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (empty < 0)
		std::abort();
	// Only -1 selects the capture; kClosed (-2) passes through, and place then closes the stream.
	const int output = stdout_fd != -1 ? stdout_fd : out.fd();
	const pid_t pid = start_program(path, args, stdin_fd != -1 ? stdin_fd : empty, output,
	                                errors_to_output ? output : err.fd());
	// The child holds its own duplicate by now.
	close(empty);
	Finished finished = wait_program(pid);
	finished.out = out.contents();
	finished.err = err.contents();
	return finished;
}
