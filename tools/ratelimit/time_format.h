// SPDX-License-Identifier: MIT
// A line's own time, read from the text that holds it, in the formats the
// tool knows or a pattern of conversions, as microseconds since the epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ratelimit {

struct TimeFormat {
	enum class Kind {
		automatic,  // each of the four below, in this order
		rfc3339,    // 2026-12-22T02:04:21.5+01:00, or Z, or local without an offset
		syslog,     // Dec 22 02:04:21, local, the year inferred
		clf,        // [22/Dec/2026:02:04:21 +0000]
		unix_seconds,
		unix_millis,
		unix_micros,
		unix_nanos,
		pattern,  // conversions of %Y %m %d %H %M %S %b %z %f %s, and %%
	};
	Kind kind = Kind::automatic;
	std::string pattern;
};

// The format a --time-format value names, or a pattern; false, with why,
// for a pattern with a conversion it does not know or none at all.
bool parse_time_format(std::string_view text, TimeFormat *format, std::string *why);

// Reads the times of one stream.  Times before 1970, dates that do not
// exist (31 February, 24:00:00, a 60th second) and numbers past 64 bits
// are no time.  A fraction of any length is cut to the microsecond.
// A time without an offset is local, as TZ says.  A time without a year
// (syslog's) takes the one that keeps time running forward: the first,
// the year of `now` unless that puts it more than a day ahead of `now`;
// each later one, the year of the one before, or the next or the last
// year when that puts it half a year nearer.
class TimeReader {
public:
	TimeReader(const TimeFormat &format, int64_t now_micros);
	std::optional<int64_t> read(std::string_view text);

private:
	struct Civil;
	static bool fixed_rfc3339(std::string_view text, Civil *civil);
	std::optional<int64_t> read_as(TimeFormat::Kind kind, std::string_view text);
	std::optional<int64_t> read_pattern(std::string_view text);
	std::optional<int64_t> to_micros(Civil civil);
	std::optional<int64_t> local_micros(const Civil &civil);

	TimeFormat format_;
	int64_t now_;
	bool have_last_ = false;  // a time without a year has been read
	int64_t last_year_ = 0;
	int64_t last_seconds_ = 0;           // its time by the calendar, before any offset
	int64_t offset_minute_ = INT64_MIN;  // the local minute whose offset is cached
	int64_t offset_ = 0;                 // seconds east of UTC then
};

}  // namespace ratelimit
