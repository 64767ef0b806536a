// SPDX-License-Identifier: MIT
// Parsing ratelimit's option values: strict, whole, and range-checked.
#pragma once

#include <kern_rate/kern_rate.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ratelimit {

// A decimal count from 0 to 2147483647, digits only.
bool parse_count(const char *text, int *count);

// How parse_span failed, so that the message can say why.
enum class SpanError { none, malformed, negative, too_fine, too_large };

// A time span as sleep and systemd write one: a decimal number of seconds,
// or numbers with units, with or without blanks between them (us, ms, s,
// min, h, d, w and their long names): "2", "0.25", "250ms", "1min 30s",
// "2h5min".  The resolution is one microsecond; finer, negative, malformed
// or too large for the record is an error.
SpanError parse_span(const char *text, oxelns_timeval *span);

// Whether text is a unit without its number ("min", "s"): "1min" was meant.
bool is_unit_alone(const char *text);

// Fields as cut -f takes them: "2", "1,3", "2-4", "3-"; numbered from 1.
struct FieldRange {
	size_t first;
	size_t last;  // 0: to the end of the line
};
bool parse_fields(const char *text, std::vector<FieldRange> *fields);

// A member of nested JSON objects as jq names it: ".level",
// ".kubernetes.pod_name", or a name in double quotes (with \" and \\ for a
// quote and a backslash), '."a b".c'.  Each name, outermost first.
bool parse_member_path(const char *text, std::vector<std::string> *names);
// PATH=ERE split at the first = outside a quoted name (."a=b"=x); false
// when there is none.
bool split_member_pattern(const char *text, std::string *path, std::string *pattern);

}  // namespace ratelimit
