// SPDX-License-Identifier: MIT
// ratelimit's command line: the option table, --help and --version, and
// argv made into a configuration.
#pragma once

#include "line_filter.h"
#include "pattern.h"

#include <memory>
#include <string>
#include <vector>

namespace ratelimit {

struct Options {
	Config config;
	bool summary = false;
	bool help = false;
	bool version = false;
	const char *output = nullptr;  // -o: the file to append to, else standard output
	bool inline_reports = false;   // reports and the summary among the lines
	char **command = nullptr;      // after --: the command to run, null-ended
	std::unique_ptr<Pattern> key_regex, exempt, time_regex;  // what config points to
	std::vector<std::unique_ptr<Pattern>> exempt_json;
	std::vector<std::unique_ptr<Pattern>> key_classes;  // --limit's
	EventTime event_time;                               // config's, when it has one
	std::unique_ptr<SharedLimits> shared;               // --redis's
};

// The options of argv, getopt_long's way; optind is left at the first
// operand.  Everything after a -- that ends the options is the command, and
// no operand may come before it.  A usage error ends the program.
void parse_command_line(int argc, char **argv, Options *options);

std::string help_text();
std::string version_text();

}  // namespace ratelimit
