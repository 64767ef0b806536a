// SPDX-License-Identifier: MIT
// Machines without a compare-exchange of two words: the second word, taken
// from the value expected to a mark, is the commit's lock, and readers wait
// while it is held.  The mark names its writer's process, so that a record
// whose writer died mid-commit (a process killed, in memory processes
// share) is restored; and no commit is in flight when the process forks, so that a
// child's copy of the records holds no mark that no thread of its own
// would ever take away.
#include "record_pair.h"
#include "tally.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace kern_rate::detail {

namespace {

// Commits in flight in this process; whether it forks, and which thread.
std::atomic<int> commits{0};
std::atomic<bool> forking{false};
pthread_t forker;
// This process's id, 0 until first asked.  A mark names a process, not a
// thread: no thread ends alone between the two stores of a commit.
std::atomic<std::uint32_t> process_id{0};

void before_fork()
{
	forker = pthread_self();
	forking.store(true);
	while (commits.load() != 0)
		sched_yield();
}

void after_fork_in_parent() { forking.store(false); }

// The child's one thread is the one that forked; the process is new.
void after_fork_in_child()
{
	process_id.store(0, std::memory_order_relaxed);
	forking.store(false);
}

// At load, before any thread can commit: a fork that raced the first
// commit would otherwise find no handler.
[[gnu::constructor]] void register_fork_handlers()
{
	pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

std::uint32_t writer() noexcept
{
	std::uint32_t id = process_id.load(std::memory_order_relaxed);
	if (id == 0) {
		id = static_cast<std::uint32_t>(getpid());
		process_id.store(id, std::memory_order_relaxed);
	}
	return id;
}

// Whether the process a mark names has ended: no such process, or a
// zombie.  One that is only stopped or slow lives.
bool writer_gone(std::uint32_t pid) noexcept
{
	if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
		return true;
	char path[32];
	std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT;
	char stat[512];
	const ssize_t n = read(fd, stat, sizeof stat - 1);
	close(fd);
	if (n <= 0)
		return false;
	stat[n] = '\0';
	// The state follows the last ')', the name's end, and a blank.
	const char *state = nullptr;
	for (const char *p = stat; *p != '\0'; ++p)
		if (*p == ')')
			state = p;
	return state != nullptr && state[1] == ' ' && (state[2] == 'Z' || state[2] == 'X');
}

}  // namespace

bool record_pair_compare_exchange_marked(std::uint64_t *words, record_pair expected,
                                         record_pair desired) noexcept
{
	// Held back while the process forks, unless this thread forks (a
	// handler of a signal that came during the fork, say).
	for (;;) {
		commits.fetch_add(1);
		if (!forking.load() || pthread_equal(forker, pthread_self()) != 0)
			break;
		commits.fetch_sub(1);
		while (forking.load())
			sched_yield();
	}
	std::uint64_t second = expected.second;
	const bool taken = __atomic_compare_exchange_n(&words[1], &second,
	                                               record_pair_mark(expected.second, writer()),
	                                               false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
	if (taken) {
		// The second word names the record whole, so the first is expected's.
		__atomic_store_n(&words[0], desired.first, __ATOMIC_RELEASE);
		__atomic_store_n(&words[1], desired.second, __ATOMIC_RELEASE);
	}
	commits.fetch_sub(1, std::memory_order_release);
	return taken;
}

void record_pair_await(const std::uint64_t *words, std::uint64_t mark, unsigned tries) noexcept
{
	sched_yield();
	if (tries % (1u << 14) != 0 || !writer_gone(record_pair_writer(mark)))
		return;
	// The writer died between its mark and its last store, the first word
	// either the old one or its own.  The record becomes a window spent to
	// INT_MAX, of a number it never had: calls are held until the module
	// opens the next window, and never pass more than a window allows.  A
	// record is never a const object: every limit is made to be called.
	std::uint64_t expected = mark;
	__atomic_compare_exchange_n(const_cast<std::uint64_t *>(&words[1]), &expected,
	                            tally(window_of(mark) + 1, INT_MAX), false, __ATOMIC_RELEASE,
	                            __ATOMIC_RELAXED);
}

}  // namespace kern_rate::detail
