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

// Feeds everything readable from in_fd to the filter; stops at the end of
// the file, on an error, or when io.stop_signal() says so.
ReadStatus pump(LineFilter &filter, Io &io, int in_fd, char *buffer, size_t size);

}  // namespace ratelimit
