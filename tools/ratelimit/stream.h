// SPDX-License-Identifier: MIT
// One input file through the filter: waiting, reading in large blocks,
// reading the clock once per block, and waking while input is idle when a
// pending count becomes final.
#pragma once

#include "io.h"
#include "line_filter.h"

#include <cstddef>

namespace ratelimit {

enum class ReadStatus { ok, read_error, write_error, stopped };

// What a run does between blocks when asked to: the status, the output's
// reopening.
class Chores {
public:
	virtual ~Chores() = default;
	// At each turn of the loop, before a block is fed.
	virtual void run() = 0;
	// A reopening is due but waits for the line being written to end: the
	// next block is fed up to its first newline first.
	virtual bool waiting_for_line_end() const = 0;
};

// What a failed write of the output does to the reading.
enum class OnWriteError {
	stop,     // as cat: the rest is not read
	read_on,  // a command's output: read and counted to its end, so that
	          // the command, never cut off, ends as it chooses
};

// Feeds everything readable from in_fd to the filter; stops at the end of
// the file, on an error, or when io.stop_signal() says so.
ReadStatus pump(LineFilter &filter, Io &io, int in_fd, char *buffer, size_t size,
                Chores *chores = nullptr, OnWriteError on_write_error = OnWriteError::stop);

// At the end of the stream, under --wait: the last line, when no newline
// ended it, waits for its turn.  False when a stop came first.
bool settle_in_turn(LineFilter &filter, Io &io, Chores *chores = nullptr);

}  // namespace ratelimit
