// SPDX-License-Identifier: MIT
// ratelimit's command line: the option table, --help and --version, and
// argv made into a configuration.
#pragma once

#include "line_filter.h"
#include "pattern.h"

#include <memory>
#include <string>

namespace ratelimit {

struct Options {
	Config config;
	bool summary = false;
	bool help = false;
	bool version = false;
	std::unique_ptr<Pattern> key_regex, exempt;  // what config points to
};

// The options of argv, getopt_long's way; optind is left at the first
// operand.  A usage error ends the program.
void parse_command_line(int argc, char **argv, Options *options);

std::string help_text();
std::string version_text();

}  // namespace ratelimit
