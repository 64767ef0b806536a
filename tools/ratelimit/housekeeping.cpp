// SPDX-License-Identifier: MIT
#include "housekeeping.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ratelimit {

int open_output(const char *name)
{
	int fd;
	do
		fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
	while (fd < 0 && errno == EINTR);
	return fd;
}

void Housekeeping::run()
{
	if (io_.take_status_request()) {
		reporter_.summary(filter_.account());
		reporter_.top_keys(filter_.top_keys(top_keys_shown_));
	}
	if (io_.take_reopen_request() && output_name_ != nullptr)
		reopen_due_ = true;
	if (reopen_due_ && !out_.inside_line())
		reopen();
}

// A file that cannot be opened is said, and the one the tool has is kept:
// nothing is dropped for it.
void Housekeeping::reopen()
{
	reopen_due_ = false;
	const int fd = open_output(output_name_);
	if (fd < 0) {
		reporter_.trouble(output_name_, std::strerror(errno));
		return;
	}
	close(out_.reopen(fd));
}

}  // namespace ratelimit
