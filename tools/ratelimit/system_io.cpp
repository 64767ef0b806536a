// SPDX-License-Identifier: MIT
#include "system_io.h"

#include "time_units.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace {

volatile sig_atomic_t stop_requested;
volatile sig_atomic_t status_requested;
volatile sig_atomic_t reopen_requested;
timer_t interrupter;
bool interrupter_made;
// The command, while it runs: stop signals go to it first.
volatile pid_t command_pid = -1;
volatile sig_atomic_t command_done;
volatile sig_atomic_t command_wait_status;
volatile sig_atomic_t passed_on;           // a stop signal has been passed on to it
volatile sig_atomic_t stopped_it_running;  // the stop came while it ran

// The first stop signal is the one the program ends by.  From then on the
// timer interrupts every call that blocks, so that none of them, however
// the signal fell against it, keeps the program from ending.  While the
// command runs, the first one only goes to the command, which then ends
// as it chooses; a signal the terminal sent its whole group has reached
// the command already.
extern "C" void request_stop(int signal, siginfo_t *info, void *)
{
	if (command_pid > 0 && command_done == 0) {
		if (info == nullptr || info->si_code != SI_KERNEL) {
			const int saved = errno;
			kill(command_pid, signal);
			errno = saved;
		}
		if (passed_on == 0) {
			passed_on = signal;
			return;
		}
	}
	if (stop_requested != 0)
		return;
	stopped_it_running = command_pid > 0 && command_done == 0;
	stop_requested = signal;
	if (interrupter_made) {
		constexpr long kNanos = ratelimit::kStopLatencyMillis * 1000000L;
		const itimerspec every = {{0, kNanos}, {0, kNanos}};
		timer_settime(interrupter, 0, &every, nullptr);
	}
}

extern "C" void request_status(int) { status_requested = 1; }
extern "C" void request_reopen(int) { reopen_requested = 1; }

// The command's end is taken here, so that a stop after it is a stop; and
// every other child that has ended, handed to the tool as a container's
// PID 1 or as a subreaper, so that none is left a zombie.
extern "C" void command_changed(int)
{
	const int saved = errno;
	int status;
	pid_t pid;
	while (command_pid > 0 && (pid = waitpid(-1, &status, WNOHANG)) > 0) {
		if (pid == command_pid && command_done == 0) {
			command_wait_status = status;
			command_done = 1;
		}
	}
	errno = saved;
}

// SIGALRM and SIGCONT: only to end the call in progress.
extern "C" void interrupt(int) {}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGCONT, SIGUSR1, SIGCHLD};

void catch_signal(int signal, void (*handler)(int))
{
	struct sigaction action = {};
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	action.sa_flags = 0;  // no SA_RESTART: a call a signal ends returns
	sigaction(signal, &action, nullptr);
}

void catch_stop_signal(int signal)
{
	struct sigaction action = {};
	action.sa_sigaction = request_stop;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_SIGINFO;
	sigaction(signal, &action, nullptr);
}

bool ignored(int signal)
{
	struct sigaction current;
	sigaction(signal, nullptr, &current);
	return current.sa_handler == SIG_IGN;  // as a shell leaves it for a background job
}

}  // namespace

namespace ratelimit {

SystemIo::SystemIo()
{
	catch_signal(SIGALRM, interrupt);
	sigevent alarm = {};
	alarm.sigev_notify = SIGEV_SIGNAL;
	alarm.sigev_signo = SIGALRM;
	interrupter_made = timer_create(CLOCK_MONOTONIC, &alarm, &interrupter) == 0;
	catch_signal(SIGCONT, interrupt);
	for (const int signal : kStopSignals)
		if (!ignored(signal))
			catch_stop_signal(signal);
	if (!ignored(SIGUSR1))
		catch_signal(SIGUSR1, request_status);
	// None of them blocked, whatever the parent left blocked.
	sigset_t caught;
	sigemptyset(&caught);
	for (const int signal : kCaughtSignals)
		sigaddset(&caught, signal);
	sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

ssize_t SystemIo::read(int fd, void *buffer, size_t size) { return ::read(fd, buffer, size); }

ssize_t SystemIo::writev(int fd, const iovec *spans, int count)
{
	return ::writev(fd, spans, count);
}

namespace {

// The signals that stop the program or ask for something, blocked from a
// look at their flags until ppoll unblocks them as it waits: one that comes
// between the two still ends the wait.
class AskingBlocked {
public:
	AskingBlocked()
	{
		sigset_t asking;
		sigemptyset(&asking);
		for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGCONT})
			sigaddset(&asking, number);
		pthread_sigmask(SIG_BLOCK, &asking, &before_);
	}
	~AskingBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
	AskingBlocked(const AskingBlocked &) = delete;
	AskingBlocked &operator=(const AskingBlocked &) = delete;

	// ppoll with the signals as they were; errno survives the unblocking.
	int wait(pollfd *fds, nfds_t count, const timespec *timeout)
	{
		const int result = ppoll(fds, count, timeout, &before_);
		error_ = errno;
		return result;
	}
	int error() const { return error_; }

private:
	sigset_t before_;
	int error_ = 0;
};

}  // namespace

int SystemIo::wait(pollfd *fds, nfds_t count, int timeout_ms)
{
	// A look that does not wait still looks.  A status or a reopening asked
	// for ends only the wait for input, where the loop takes them: a wait
	// for the output to take more must go on.
	const bool for_input = count > 0 && fds[0].events == POLLIN;
	int result = -1, error = EINTR;  // a request already made ends it, as a signal would
	{
		AskingBlocked blocked;
		const bool asked = stop_requested != 0 ||
		                   (for_input && (status_requested != 0 || reopen_requested != 0));
		if (!asked || timeout_ms == 0) {
			const timespec timeout = timespec_of_millis(timeout_ms);
			result = blocked.wait(fds, count, timeout_ms < 0 ? nullptr : &timeout);
			error = blocked.error();
		}
	}
	errno = error;
	return result;
}

void SystemIo::use_precise_clock()
{
	precise_clock_ = true;
	prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // 1 ns, not 50 us: a hint, if refused
}

// Asked for before the sleep, a stop, a status or a reopening ends it at
// once; asked for during it, the signal does.
int SystemIo::sleep_until(oxelns_timeval when)
{
	int result = 0, error = 0;
	{
		AskingBlocked blocked;
		if (stop_requested != 0 || passed_on != 0 || status_requested != 0 ||
		    reopen_requested != 0) {
			result = -1;
			error = EINTR;
		} else {
			timespec now;
			clock_gettime(CLOCK_MONOTONIC, &now);
			const int64_t left = to_micros(when) - to_micros(timeval_of(now));
			if (left > 0) {
				const timespec span = {static_cast<time_t>(left / kMicrosPerSecond),
				                       static_cast<long>(left % kMicrosPerSecond) *
				                           1000};
				result = blocked.wait(nullptr, 0, &span);
				error = blocked.error();
			}
		}
	}
	errno = error;
	return result < 0 ? -1 : 0;
}

// The cheapest monotonic uptime: the coarse clock, from the vDSO; the
// precise one reads the same clock to the microsecond.
oxelns_timeval SystemIo::now()
{
	timespec now;
	clock_gettime(precise_clock_ ? CLOCK_MONOTONIC : CLOCK_MONOTONIC_COARSE, &now);
	return timeval_of(now);
}

int SystemIo::stop_signal() { return stop_requested; }

bool SystemIo::stop_passed_on() { return passed_on != 0; }

bool SystemIo::take_status_request()
{
	const bool asked = status_requested != 0;
	status_requested = 0;
	return asked;
}

bool SystemIo::take_reopen_request()
{
	const bool asked = reopen_requested != 0;
	reopen_requested = 0;
	return asked;
}

void SystemIo::reopen_on_hangup()
{
	if (!ignored(SIGHUP))
		catch_signal(SIGHUP, request_reopen);
}

void SystemIo::become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL); }

void SystemIo::watch_command(pid_t pid)
{
	command_pid = pid;  // first: the handler reaps only once it knows the command
	catch_signal(SIGCHLD, command_changed);
	command_changed(SIGCHLD);  // it may have ended already
}

bool SystemIo::stopped_while_command_ran() { return stopped_it_running != 0; }

bool SystemIo::wait_command(int *status)
{
	while (command_done == 0 && stop_requested == 0) {
		int seen;
		const pid_t pid = command_pid;
		if (waitpid(pid, &seen, 0) == pid) {
			command_wait_status = seen;
			command_done = 1;
		} else if (errno != EINTR) {
			break;  // taken by the handler meanwhile, or never ours
		}
	}
	*status = command_wait_status;
	return command_done != 0;
}

int SystemIo::open_input(const char *name)
{
	int fd;
	do
		fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	while (fd < 0 && errno == EINTR && stop_requested == 0);
	if (fd < 0)
		return -1;
	// Reads come after a wait says they will not block.
	const int flags = fcntl(fd, F_GETFL);
	if (flags != -1)
		fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
	return fd;
}

// Each closed one gets /dev/null, opened the other way round, so that using
// it fails with "Bad file descriptor", as using it closed would.
void SystemIo::hold_closed_standard_descriptors()
{
	for (int fd = 0; fd <= 2; ++fd) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
		if (held != fd)
			std::_Exit(1);
	}
}

bool SystemIo::stop_requested_now() { return stop_requested != 0; }

void SystemIo::end_by_signal(int signal)
{
	if (interrupter_made)
		timer_delete(interrupter);
	// The command's core, if any, is the command's: the tool leaves none.
	const rlimit no_core = {0, 0};
	setrlimit(RLIMIT_CORE, &no_core);
	::signal(signal, SIG_DFL);
	sigset_t only;
	sigemptyset(&only);
	sigaddset(&only, signal);
	sigprocmask(SIG_UNBLOCK, &only, nullptr);
	raise(signal);
	std::_Exit(128 + signal);  // not reached
}

}  // namespace ratelimit
