// SPDX-License-Identifier: MIT
// What the running program does when asked between blocks: the summary so
// far on SIGUSR1, and with -o, the output file reopened by name on SIGHUP,
// once no line is being written, so that each line goes whole to the old
// file or to the new one.
#pragma once

#include "io.h"
#include "line_filter.h"
#include "output.h"
#include "reports.h"
#include "stream.h"

#include <cstddef>

namespace ratelimit {

class Housekeeping : public Chores {
public:
	// output_name: the file -o names, or nullptr.
	Housekeeping(Io &io, const LineFilter &filter, Reporter &reporter, Output &out,
	             const char *output_name, size_t top_keys_shown)
	    : io_(io), filter_(filter), reporter_(reporter), out_(out), output_name_(output_name),
	      top_keys_shown_(top_keys_shown)
	{
	}

	void run() override;
	bool waiting_for_line_end() const override { return reopen_due_ && out_.inside_line(); }

private:
	void reopen();

	Io &io_;
	const LineFilter &filter_;
	Reporter &reporter_;
	Output &out_;
	const char *output_name_;
	size_t top_keys_shown_;
	bool reopen_due_ = false;
};

// Opens the output file as >> would, creating it with mode 0666 less the
// umask; -1 with errno as open(2) sets it.
int open_output(const char *name);

}  // namespace ratelimit
