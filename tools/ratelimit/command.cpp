// SPDX-License-Identifier: MIT
#include "command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Starts a child process with its output joined into one pipe, and turns the way it ended, or the
// reason it did not start, into an exit status.
extern char **environ;

namespace {

// The file execvp runs for name: name itself when it has a slash, else the
// first executable regular file of that name on PATH.
std::string path_of(const char *name)
{
	if (std::strchr(name, '/') != nullptr)
		return name;
	const char *path = std::getenv("PATH");
	std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
	for (size_t start = 0; start <= dirs.size();) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos)
			end = dirs.size();
		// An empty entry is the working directory.
		const std::string dir = end == start ? "." : dirs.substr(start, end - start);
		const std::string candidate = dir + "/" + name;
		struct stat st;
		if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
		    access(candidate.c_str(), X_OK) == 0)
			return candidate;
		start = end + 1;
	}
	return name;
}

}  // namespace

namespace ratelimit {

Command start_command(char *const argv[], const sigset_t &signal_mask)
{
	Command command;
	int ends[2];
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
	int error = posix_spawnp(&command.pid, argv[0], &actions, &attributes, argv, environ);
	if (error == ENOEXEC) {
		// A script without "#!" runs under the shell, as execvp runs it.
		const std::string file = path_of(argv[0]);
		std::vector<char *> shell_argv = {const_cast<char *>("/bin/sh"),
		                                  const_cast<char *>(file.c_str())};
		for (char *const *arg = argv + 1; *arg != nullptr; ++arg)
			shell_argv.push_back(*arg);
		shell_argv.push_back(nullptr);
		error = posix_spawn(&command.pid, "/bin/sh", &actions, &attributes,
		                    shell_argv.data(), environ);
	}
	posix_spawnattr_destroy(&attributes);
	posix_spawn_file_actions_destroy(&actions);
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

int ending_signal(int status) { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

int not_started_status(int error) { return error == ENOENT ? 127 : 126; }

}  // namespace ratelimit
