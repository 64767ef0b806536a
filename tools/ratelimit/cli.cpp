// SPDX-License-Identifier: MIT
#include "cli.h"

#include "parse.h"
#include "reports.h"
#include "time_units.h"
#ifdef KERN_RATE_HAVE_REDIS
#include "redis_limits.h"
#include "system_io.h"
#endif

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ratelimit {

namespace {

// help_text starts from this text. The defaults it quotes for --redis-prefix and --redis-timeout
// are set in set_up_redis, and the lowest and highest spans it gives for -n are repeated in
// parse_limit's messages, so a change to one needs a change to the other.
const char kUsage[] =
    "Usage: ratelimit -n N[/SPAN] [OPTION]... [FILE]...\n"
    "  or:  ratelimit -i SPAN [OPTION]... [FILE]...\n"
    "  or:  ratelimit -n N[/SPAN] | -i SPAN [OPTION]... -- COMMAND [ARG]...\n"
    "Copy the lines of each FILE to standard output at a limited rate, and report\n"
    "on standard error how many lines were held back.\n"
    "With no FILE, or when FILE is -, read standard input.  With a COMMAND, run it\n"
    "and filter its standard output and standard error; exit with its status.\n"
    "\n"
    "  -n, --per-second=N[/SPAN] pass at most N lines (0 to 2147483647) in each\n"
    "                            window of SPAN (1ms to 100d; default 1s)\n"
    "  -i, --interval=SPAN       pass a line only when SPAN has gone by since the\n"
    "                            last line passed\n"
    "  -k, --key=FIELDS          a limit of its own for each key: these fields of\n"
    "                            the line, split by runs of blanks\n"
    "  -t, --field-separator=C   split fields at each byte C instead\n"
    "      --key-regex=ERE       a limit for each key: what ERE's groups (or its\n"
    "                            whole match) match\n"
    "      --key-groups=LIST     only these groups of --key-regex form the key\n"
    "      --key-json=PATH       a limit for each key: the value of this member of\n"
    "                            JSON lines, as jq -r PATH prints it (.level,\n"
    "                            .kubernetes.pod_name); given again, the members\n"
    "                            together\n"
    "      --key-template        the key (or, without one, the line) as a message\n"
    "                            template: numbers, addresses and ids each one #\n"
    "      --limit=ERE=LIMIT     keys that match ERE get LIMIT (N[/SPAN] with -n,\n"
    "                            SPAN with -i) in place of the default; given\n"
    "                            again, the first that a key matches\n"
    "      --max-keys=N          keep at most N keys at once; the rest share one\n"
    "                            limit, the default (default 100000)\n"
    "      --exempt=ERE          pass lines that match ERE, outside every limit;\n"
    "                            given again, lines that match any of them\n"
    "      --exempt-json=PATH=ERE\n"
    "                            pass JSON lines whose member PATH matches ERE,\n"
    "                            outside every limit; given again, any of them\n"
    "      --ignore-case         --exempt, --exempt-json, --key-regex,\n"
    "                            --time-regex and --limit ignore case\n"
    "      --time-field=FIELDS   limit on each line's own time, in these fields\n"
    "      --time-json=PATH      ... in this member of JSON lines\n"
    "      --time-regex=ERE      ... in what ERE's first group (or its whole match)\n"
    "                            matches\n"
    "      --time-format=FORMAT  how the time is written: auto (the default),\n"
    "                            rfc3339, syslog, clf, unix, unix-ms, unix-us,\n"
    "                            unix-ns, or conversions %Y %m %d %H %M %S %b %z\n"
    "                            %f (a fraction) %s\n"
    "      --wait                hold a line the limit holds back until it passes,\n"
    "                            and read no more meanwhile: drop nothing\n"
    "      --max-wait=SPAN       drop a line that would wait longer than SPAN\n"
    "      --redis=URL           share each limit with every ratelimit on this Redis\n"
    "                            server (redis://HOST[:PORT][/DB] or unix:PATH),\n"
    "                            which decides on its own clock; given again, keys\n"
    "                            spread over the servers; a password, if any, in\n"
    "                            the environment as RATELIMIT_REDIS_PASSWORD\n"
    "      --redis-prefix=P      before each key on the server (default ratelimit:)\n"
    "      --redis-timeout=SPAN  wait at most SPAN for the server (default 50ms)\n"
    "      --redis-fallback=local|pass|hold\n"
    "                            when the server does not answer: limit locally\n"
    "                            (the default), pass every line, or hold them all\n"
    "  -o, --output=FILE         append to FILE instead of standard output; SIGHUP\n"
    "                            reopens it\n"
    "      --inline-reports      write reports and the summary among the lines, not\n"
    "                            on standard error\n"
    "  -q, --quiet               do not report suppressed lines\n"
    "  -s, --summary             at the end, report lines read, passed and\n"
    "                            suppressed, and the ten keys most suppressed\n"
    "      --help                display this help and exit\n"
    "      --version             output version information and exit\n"
    "\n"
    "SPAN is a number of seconds, or numbers with units as systemd writes them:\n"
    "us, ms, s, min, h, d, w (250ms, 1.5min, 1min 30s, 2h); the resolution is one\n"
    "microsecond.  FIELDS and LIST are numbers, lists or ranges, as cut takes\n"
    "them: 2, 1,3, 2-4, 3-.\n"
    "\n"
    "SIGUSR1 writes the summary so far, where the summary goes, and goes on.\n"
    "\n"
    "Exit status is 0 on success, 1 if a file could not be read or output failed,\n"
    "and 2 for a usage error; with a COMMAND, its status (128+N when signal N ended\n"
    "it), 126 when it cannot be run, 127 when it is not found.\n"
    "\n"
    "Full documentation: man ratelimit\n";

// The version, as GNU tools give it.
// clang-format off
const char kVersionText[] =
    "ratelimit (kern_rate) " KERN_RATE_VERSION "\n"
    "Copyright (C) 2026 The kern_rate developers.\n"
    "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
// clang-format on

enum {
	// Options without a short letter are numbered from 256, above any character value, so what
	// getopt_long returns for them cannot be mistaken for a letter, or for the ':' and '?' it
	// returns on errors.
	kHelp = 256,
	kVersion,
	kKeyRegex,
	kKeyGroups,
	kKeyJson,
	kExempt,
	kIgnoreCase,
	kMaxKeys,
	kInlineReports,
	kExemptJson,
	kKeyTemplate,
	kTimeField,
	kTimeJson,
	kTimeRegex,
	kTimeFormat,
	kLimit,
	kWait,
	kMaxWait,
	kRedis,
	kRedisPrefix,
	kRedisTimeout,
	kRedisFallback
};

// An entry with a letter as its last member shares that letter's case in parse_command_line.
// option_error and end_of_options walk the table too, and stop at the null name that ends it.
const option kLongOptions[] = {
    {"per-second", required_argument, nullptr, 'n'},
    {"interval", required_argument, nullptr, 'i'},
    {"key", required_argument, nullptr, 'k'},
    {"field-separator", required_argument, nullptr, 't'},
    {"key-regex", required_argument, nullptr, kKeyRegex},
    {"key-groups", required_argument, nullptr, kKeyGroups},
    {"key-json", required_argument, nullptr, kKeyJson},
    {"key-template", no_argument, nullptr, kKeyTemplate},
    {"limit", required_argument, nullptr, kLimit},
    {"max-keys", required_argument, nullptr, kMaxKeys},
    {"exempt", required_argument, nullptr, kExempt},
    {"exempt-json", required_argument, nullptr, kExemptJson},
    {"ignore-case", no_argument, nullptr, kIgnoreCase},
    {"wait", no_argument, nullptr, kWait},
    {"max-wait", required_argument, nullptr, kMaxWait},
    {"redis", required_argument, nullptr, kRedis},
    {"redis-prefix", required_argument, nullptr, kRedisPrefix},
    {"redis-timeout", required_argument, nullptr, kRedisTimeout},
    {"redis-fallback", required_argument, nullptr, kRedisFallback},
    {"output", required_argument, nullptr, 'o'},
    {"inline-reports", no_argument, nullptr, kInlineReports},
    {"time-field", required_argument, nullptr, kTimeField},
    {"time-json", required_argument, nullptr, kTimeJson},
    {"time-regex", required_argument, nullptr, kTimeRegex},
    {"time-format", required_argument, nullptr, kTimeFormat},
    {"quiet", no_argument, nullptr, 'q'},
    {"summary", no_argument, nullptr, 's'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// getopt's complaints, as GNU tools make them.
[[noreturn]] void option_error(int result, const char *word)
{
	const bool is_long = std::strncmp(word, "--", 2) == 0;
	// Cut at the = so that a message names the option without its value: --quiet=1 is reported as
	// --quiet.
	const std::string name(word, std::strcspn(word, "="));
	const std::string letter(1, static_cast<char>(optopt));
	// getopt_long returns ':' rather than '?' for a missing value because kShortOptions begins
	// with a colon.
	if (result == ':')
		usage_error(Usage::missing_argument, is_long ? name : letter);
	if (!is_long)
		usage_error(Usage::invalid_option, letter);
	// For a long option that was given a value it does not take, getopt_long leaves the option's
	// own value in optopt; for an unknown or ambiguous name it leaves 0.
	if (optopt != 0)
		usage_error(Usage::unexpected_argument, name);
	std::string possibilities;
	int matches = 0;
	// Gathers every option that the word is a prefix of; the + 2 and - 2 leave out the leading
	// dashes. For --time this finds --time-field, --time-json, --time-regex and --time-format, so
	// matches is 4 and the word is ambiguous; with no match at all it is unrecognized.
	for (const option *o = kLongOptions; o->name != nullptr; ++o)
		if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0) {
			possibilities += std::string(" '--") + o->name + "'";
			++matches;
		}
	if (matches > 1)
		usage_error(Usage::ambiguous_option, name, possibilities);
	usage_error(Usage::unrecognized_option, name);
}

// Compiles the texts into one pattern, which the caller then owns. It never returns null: a text
// that does not compile ends the program with a usage error that names the option, that text and
// the reason.
std::unique_ptr<Pattern> compile(const char *option_name, const std::vector<std::string> &texts,
                                 bool ignore_case)
{
	std::string reason;
	size_t bad = 0;
	std::unique_ptr<Pattern> pattern = Pattern::compile_any(texts, ignore_case, &reason, &bad);
	if (pattern == nullptr)
		usage_error(Usage::invalid_regex, option_name, texts[bad], reason);
	return pattern;
}

// -n's N, or N/SPAN.
void parse_limit(const char *text, int *maxpps, WindowScale *window)
{
	// Without a slash the whole text is the count, and *window keeps the value it came with.
	const char *slash = std::strchr(text, '/');
	if (slash == nullptr) {
		if (!parse_count(text, maxpps))
			usage_error(Usage::invalid_per_second, text);
		return;
	}
	if (!parse_count(std::string(text, slash).c_str(), maxpps))
		usage_error(Usage::invalid_limit, text,
		            "the count is a whole number from 0 to 2147483647");
	// Zeroed so that to_micros below has a defined value to read even when parse_span reports an
	// error.
	oxelns_timeval span = {0, 0};
	const SpanError error = parse_span(slash + 1, &span);
	// A bare unit gets a message with a correction in it: for 5/min the pieces "5/", "1" and "min"
	// are joined to suggest 5/1min.
	if (error == SpanError::malformed && is_unit_alone(slash + 1))
		usage_error(Usage::invalid_limit, text,
		            "a span needs a number, as in " +
		                quoted_value(std::string(text, slash + 1) + "1" + (slash + 1)));
	if (error == SpanError::malformed)
		usage_error(Usage::invalid_limit, text,
		            "the span is seconds, or numbers with units: 30s, 1min 30s, 100ms");
	if (error == SpanError::too_fine)
		usage_error(Usage::invalid_limit, text, "the span is finer than a microsecond");
	const int64_t micros = to_micros(span);
	// Malformed and too fine spans have been dealt with above, so a negative span shares the
	// message for one that is too short. micros is compared with the minimum only when parsing
	// succeeded, so a span that is too large cannot be reported as too short.
	if (error == SpanError::negative ||
	    (error == SpanError::none && micros < WindowScale::min_span))
		usage_error(Usage::invalid_limit, text, "the span is at least 1ms");
	if (error == SpanError::too_large || micros > WindowScale::max_span)
		usage_error(Usage::invalid_limit, text, "the span is at most 100d");
	// Written only after every check has passed, in microseconds.
	window->span = micros;
}

// -i's SPAN.
void parse_interval(const char *text, oxelns_timeval *interval)
{
	// No case needs a break, since usage_error does not return. *interval is therefore a valid
	// span whenever this function returns.
	switch (parse_span(text, interval)) {
	case SpanError::none:
		return;
	case SpanError::negative:
		usage_error(Usage::interval_negative, text);
	case SpanError::too_fine:
		usage_error(Usage::interval_too_fine, text);
	case SpanError::too_large:
		usage_error(Usage::interval_too_large, text);
	case SpanError::malformed:
		// For a bare unit such as min, the message suggests 1min.
		if (is_unit_alone(text))
			usage_error(Usage::interval_unit_alone, text,
			            quoted_value(std::string("1") + text));
		usage_error(Usage::interval_malformed, text);
	}
}

// Each --limit: the expression ends at its last =, and what follows is a
// limit as the mode's option takes it.
void parse_key_classes(const std::vector<std::string> &texts, bool ignore_case, Options *options)
{
	// The test is >=, so at most kMaxClasses - 1 limits are accepted.
	if (texts.size() >= KeyTable::kMaxClasses)
		usage_error(Usage::too_many_key_classes);
	for (const std::string &text : texts) {
		// Searching from the end lets the expression hold an = of its own: a=b=5 splits into the
		// expression a=b and the limit 5. An empty expression (=5) or an empty limit (a=) is
		// refused.
		const size_t equals = text.rfind('=');
		if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
			usage_error(Usage::invalid_key_class, text);
		KeyClass c;
		const std::string value = text.substr(equals + 1);
		// config.mode decides how the value is read, so parse_command_line must set it before it
		// calls this function.
		if (options->config.mode == Mode::per_second)
			parse_limit(value.c_str(), &c.maxpps, &c.window);
		else
			parse_interval(value.c_str(), &c.interval);
		// options owns the compiled pattern and the class in config only points to it. The pointer
		// is to the Pattern itself, not to the vector's element, so it stays good when the vector
		// grows. Classes are added in command-line order.
		options->key_classes.push_back(
		    compile("--limit", {text.substr(0, equals)}, ignore_case));
		c.pattern = options->key_classes.back().get();
		options->config.key_classes.push_back(c);
	}
}

// --redis and the options that go with it.
struct RedisOptions {
	// Kept as text while the options are read, because their checks depend on options that may
	// come later. The pointers lead into argv; null means the option was not given.
	std::vector<std::string> urls;
	const char *prefix = nullptr;
	const char *timeout = nullptr;
	const char *fallback = nullptr;
};

// The shared limits --redis names; a usage error for a URL that is not one,
// and for a password on the command line, where every user can read it.
void set_up_redis(const RedisOptions &redis, Options *options)
{
	// With no server named, the other --redis options have nothing to apply to and are refused;
	// otherwise config.shared is left as it was.
	if (redis.urls.empty()) {
		if (redis.prefix != nullptr || redis.timeout != nullptr ||
		    redis.fallback != nullptr)
			usage_error(Usage::redis_option_without_redis);
		return;
	}
	// These two checks read config.event_time and config.wait, which is why parse_command_line
	// calls this function last.
	if (options->config.event_time != nullptr)
		usage_error(Usage::redis_on_event_time);
	if (options->config.wait)
		usage_error(Usage::redis_and_wait);
	for (const std::string &url : redis.urls)
		if (url.rfind("redis://", 0) == 0 && url.find('@') != std::string::npos)
			usage_error(Usage::redis_password_in_url);
	Config &config = options->config;
	// Without --redis-fallback, config keeps the fallback it started with.
	if (redis.fallback != nullptr) {
		const std::string fallback = redis.fallback;
		if (fallback == "local")
			config.shared_fallback = SharedFallback::local;
		else if (fallback == "pass")
			config.shared_fallback = SharedFallback::pass;
		else if (fallback == "hold")
			config.shared_fallback = SharedFallback::hold;
		else
			usage_error(Usage::invalid_redis_fallback, fallback);
	}
	int64_t timeout_ms = 50;
	if (redis.timeout != nullptr) {
		oxelns_timeval span;
		// Accepts 1 ms to 60 s. The parse result is tested first, so span is read only when
		// parse_span has filled it.
		if (parse_span(redis.timeout, &span) != SpanError::none || to_micros(span) < 1000 ||
		    to_micros(span) > 60 * kMicrosPerSecond)
			usage_error(Usage::invalid_redis_timeout, redis.timeout);
		// Rounds down to whole milliseconds: 1500 microseconds become 1 ms. The lower bound above
		// keeps the result from being 0.
		timeout_ms = to_micros(span) / 1000;
	}
#ifdef KERN_RATE_HAVE_REDIS
	kern_rate::redis::settings settings;
	settings.prefix = redis.prefix != nullptr ? redis.prefix : "ratelimit:";
	settings.timeout = std::chrono::milliseconds(timeout_ms);
	// The password is taken from the environment alone; when the variable is not set,
	// settings.password is left as it was.
	if (const char *password = std::getenv("RATELIMIT_REDIS_PASSWORD"))
		settings.password = password;
	// A stop ends a wait for the server at once: its bound is the tool's.
	settings.give_up = &SystemIo::stop_requested_now;
	// Builds a server object for each URL only to have the URL checked, so that a bad one ends in
	// a usage error that quotes it, not in an exception leaving this function. settings.url is
	// left at the last URL; the whole list is passed to RedisLimits separately.
	for (const std::string &url : redis.urls) {
		try {
			settings.url = url;
			kern_rate::redis::server check(settings);
		} catch (const kern_rate::redis::bad_url &) {
			usage_error(Usage::invalid_redis_url, url);
		}
	}
	// options owns the limits and config borrows them, as with the patterns.
	options->shared = std::make_unique<RedisLimits>(redis.urls, settings);
	config.shared = options->shared.get();
#else
	(void)timeout_ms;
	// Reached only after the checks above, so a build without Redis still reports a bad timeout,
	// fallback or combination of options first.
	usage_error(Usage::built_without_redis);
#endif
}

// A colon after a letter means that it takes a value; the leading one makes getopt_long tell a
// missing value from an unknown option. end_of_options reads this string too, so a new letter
// needs adding only here and in the switch.
const char kShortOptions[] = ":n:i:k:t:o:qs";

// Where the -- that ends the options is, or argc: the options before it are
// walked as getopt_long will take them, so that a -- given as an option's
// value (-t --, --exempt --) is not taken for it.
int end_of_options(int argc, char **argv)
{
	for (int i = 1; i < argc; ++i) {
		const char *word = argv[i];
		if (std::strcmp(word, "--") == 0)
			return i;
		// A lone - is an operand as well: it stands for standard input.
		if (word[0] != '-' || word[1] == '\0')
			continue;  // an operand, which getopt_long moves after the options
		if (word[1] == '-') {
			const std::string name(word + 2, std::strcspn(word + 2, "="));
			// The value is in the same word after the =, so the next word is not this option's and
			// must be looked at.
			if (word[2 + name.size()] == '=')
				continue;
			// The option a prefix names, when it names one.
			const option *named = nullptr;
			// Takes the first option the name is a prefix of, unless a later one matches exactly.
			// --exempt is a prefix of both exempt and exempt-json: the exact match is found first
			// and the longer name does not replace it. An ambiguous prefix keeps the first match,
			// and getopt_long refuses that word later.
			for (const option *o = kLongOptions; o->name != nullptr; ++o)
				if (std::strncmp(o->name, name.c_str(), name.size()) == 0)
					named = named == nullptr ||
					                std::strcmp(o->name, name.c_str()) == 0
					            ? o
					            : named;
			// Steps over the value, whatever it looks like. If the value is missing, i passes the
			// end of argv and the loop ends with no command found.
			if (named != nullptr && named->has_arg == required_argument)
				++i;
			continue;
		}
		// Letters may share a word. In -qn 5, q takes no value and the walk goes on; n takes one
		// and ends the word, so the 5 is stepped over. In -n5 the rest of the word is the value,
		// and nothing more is skipped.
		for (const char *letter = word + 1; *letter != '\0'; ++letter) {
			// The search starts after the leading colon. A ':' typed as a letter would still be
			// found among the others, so it is ruled out separately.
			const char *known = std::strchr(kShortOptions + 1, *letter);
			if (known != nullptr && *letter != ':' && known[1] == ':') {
				if (letter[1] == '\0')
					++i;  // its value is the next word
				break;
			}
		}
	}
	return argc;
}

}  // namespace

// A build that knows where the project lives says so last.
std::string help_text()
{
	std::string text = kUsage;
	if (KERN_RATE_HOMEPAGE[0] != '\0')
		text += std::string("kern_rate home page: <") + KERN_RATE_HOMEPAGE + ">\n";
	return text;
}

std::string version_text() { return kVersionText; }

// Works in two stages. The loop checks each option by itself and stores it; what depends on
// several options waits until all are read, since they come in any order: conflicts, then
// compiling the patterns, then pointing config at them. config ends up with pointers into
// *options, event_time among them, so *options must stay where it is for as long as config is
// used.
void parse_command_line(int argc, char **argv, Options *options)
{
	Config &config = options->config;
	// These record that an option was given, which the stored values cannot show: -n 0 is a valid
	// limit.
	bool per_second = false, interval = false, key_fields = false;
	const char *separator = nullptr;
	const char *key_regex = nullptr;
	const char *key_groups = nullptr;
	std::vector<std::string> exempt;
	std::vector<std::string> exempt_json;  // the expression of each --exempt-json
	std::vector<std::string> key_classes;  // each --limit
	bool ignore_case = false;
	// An alias into options, so the --time options below fill in the event time directly. It takes
	// effect only once config.event_time is set after the loop.
	KeySpec &time_source = options->event_time.source;
	// Counts each use, so the same --time option given twice is refused just like two different
	// ones.
	int time_sources = 0;
	const char *time_regex = nullptr;
	bool time_format = false;
	RedisOptions redis;
	// Silences getopt_long's own messages; option_error words them instead.
	opterr = 0;
	// What follows -- is the command; getopt_long sees only what comes before.
	const int options_end = end_of_options(argc, argv);
	const bool has_command = options_end < argc;
	// From here on argc is the index of the --, so getopt_long neither reads nor reorders the
	// command's own words.
	if (has_command)
		argc = options_end;
	int opt;
	while ((opt = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
		switch (opt) {
		case 'n':
			parse_limit(optarg, &config.maxpps, &config.window);
			per_second = true;
			break;
		case 'i':
			parse_interval(optarg, &config.interval);
			interval = true;
			break;
		case 'k': {
			// Given again, the fields together, as several --key-json.
			std::vector<FieldRange> fields;
			if (!parse_fields(optarg, &fields))
				usage_error(Usage::invalid_fields, optarg);
			config.key.fields.insert(config.key.fields.end(), fields.begin(),
			                         fields.end());
			key_fields = true;
			break;
		}
		case 't':
			// Exactly one byte: an empty value and a character of several bytes in UTF-8 are both
			// refused.
			if (std::strlen(optarg) != 1)
				usage_error(Usage::invalid_separator, optarg);
			separator = optarg;
			break;
		case kKeyRegex:
			if (key_regex != nullptr)
				usage_error(Usage::key_regex_twice);
			key_regex = optarg;
			break;
		case kKeyGroups:
			// Whether the groups exist can be checked only once --key-regex is compiled, after the
			// loop. The text is kept for that message.
			if (!parse_fields(optarg, &config.key.groups))
				usage_error(Usage::invalid_groups, optarg);
			key_groups = optarg;
			break;
		case kKeyJson: {
			MemberPath member;
			if (!parse_member_path(optarg, &member))
				usage_error(Usage::invalid_member, optarg);
			config.key.members.push_back(member);
			break;
		}
		case kExempt:
			exempt.emplace_back(optarg);
			break;
		case kKeyTemplate:
			config.key_template = true;
			break;
		case kLimit:
			key_classes.emplace_back(optarg);
			break;
		case kWait:
			config.wait = true;
			break;
		case kMaxWait: {
			oxelns_timeval span;
			switch (parse_span(optarg, &span)) {
			case SpanError::none:
				config.max_wait = to_micros(span);
				break;
			// A negative span has a message of its own; the default case takes every other error.
			case SpanError::negative:
				usage_error(Usage::max_wait_negative, optarg);
			default:
				usage_error(Usage::invalid_max_wait, optarg);
			}
			break;
		}
		case kRedis:
			redis.urls.emplace_back(optarg);
			break;
		case kRedisPrefix:
			redis.prefix = optarg;
			break;
		case kRedisTimeout:
			redis.timeout = optarg;
			break;
		case kRedisFallback:
			redis.fallback = optarg;
			break;
		case kExemptJson: {
			std::string path, pattern;
			JsonExemption exemption;
			if (!split_member_pattern(optarg, &path, &pattern) || path.empty())
				usage_error(Usage::invalid_exempt_json, optarg);
			if (!parse_member_path(path.c_str(), &exemption.member))
				usage_error(Usage::invalid_member, path);
			// The member goes to config and its expression to a local list, always together, so
			// that index i means the same exemption in both. Compiling waits because --ignore-case
			// may still follow.
			config.exempt_json.push_back(exemption);
			exempt_json.push_back(pattern);
			break;
		}
		case kIgnoreCase:
			ignore_case = true;
			break;
		case kMaxKeys: {
			int keys = 0;
			// Zero parses as a count but is refused: at least one key must be allowed.
			if (!parse_count(optarg, &keys) || keys == 0)
				usage_error(Usage::invalid_max_keys, optarg);
			config.max_keys = static_cast<size_t>(keys);
			break;
		}
		case 'q':
			config.quiet = true;
			break;
		case 'o':
			options->output = optarg;
			break;
		case kInlineReports:
			options->inline_reports = true;
			break;
		case kTimeField:
			if (!parse_fields(optarg, &time_source.fields))
				usage_error(Usage::invalid_fields, optarg);
			options->event_time.option = std::string("--time-field=") + optarg;
			time_source.kind = KeySpec::Kind::fields;
			++time_sources;
			break;
		case kTimeJson: {
			MemberPath member;
			if (!parse_member_path(optarg, &member))
				usage_error(Usage::invalid_member, optarg);
			time_source.members = {member};
			time_source.kind = KeySpec::Kind::json;
			options->event_time.option = std::string("--time-json=") + optarg;
			++time_sources;
			break;
		}
		case kTimeRegex:
			time_regex = optarg;
			options->event_time.option = std::string("--time-regex=") + optarg;
			time_source.kind = KeySpec::Kind::regex;
			++time_sources;
			break;
		case kTimeFormat: {
			std::string why;
			if (!parse_time_format(optarg, &options->event_time.format, &why))
				usage_error(Usage::invalid_time_format, optarg, why);
			options->event_time.format_name = optarg;
			time_format = true;
			break;
		}
		case 's':
			options->summary = true;
			// The summary lists the keys most suppressed, so the filter is told to keep track of
			// them.
			config.top_keys = true;
			break;
		case kHelp:
			// Returns at once, as --version does: later options are not read, and none of the
			// checks and pointers after the loop are made. A caller must look at help and version
			// before it uses config.
			options->help = true;
			return;
		case kVersion:
			options->version = true;
			return;
		default:
			option_error(opt, argv[optind - 1]);
		}
	}
	if (has_command) {
		// getopt_long has moved the operands behind the options, so anything left between optind
		// and the -- is a file name.
		if (optind < argc)
			usage_error(Usage::file_and_command, argv[optind]);
		// argv ends with a null pointer, so this read is valid even when the -- is the last word.
		// For ratelimit -n 5 -- ls -l, argc is now 3 and the command starts at argv[4].
		if (argv[argc + 1] == nullptr)
			usage_error(Usage::no_command);
		options->command = argv + argc + 1;
	}
	// Together with the next check this leaves exactly one of -n and -i, so per_second alone
	// settles the mode below.
	if (per_second && interval)
		usage_error(Usage::per_second_and_interval);
	if (!per_second && !interval)
		usage_error(Usage::no_limit);
	if (key_fields && key_regex != nullptr)
		usage_error(Usage::fields_and_regex);
	if (!config.key.members.empty() && (key_fields || key_regex != nullptr))
		usage_error(Usage::json_and_other_key);
	if (time_sources > 1)
		usage_error(Usage::time_sources);
	if (time_format && time_sources == 0)
		usage_error(Usage::format_without_time);
	// A max_wait of 0 or more means that --max-wait was given, so --max-wait=0 needs --wait too.
	if (config.max_wait >= 0 && !config.wait)
		usage_error(Usage::max_wait_without_wait);
	if (config.wait && time_sources > 0)
		usage_error(Usage::wait_on_event_time);
	// The separator serves both -k and --time-field, so either one is enough to give it a use.
	if (separator != nullptr && !key_fields && time_source.kind != KeySpec::Kind::fields)
		usage_error(Usage::separator_without_fields);
	// Also ensures that options->key_regex is not null where the groups are checked below.
	if (key_groups != nullptr && key_regex == nullptr)
		usage_error(Usage::groups_without_regex);
	// --key-template counts as a key here even by itself.
	if (!key_classes.empty() && !key_fields && key_regex == nullptr &&
	    config.key.members.empty() && !config.key_template)
		usage_error(Usage::key_class_without_key);
	if (ignore_case && key_regex == nullptr && exempt.empty() && exempt_json.empty() &&
	    time_regex == nullptr && key_classes.empty())
		usage_error(Usage::ignore_case_without_pattern);
	for (size_t i = 0; i < exempt_json.size(); ++i) {
		options->exempt_json.push_back(
		    compile("--exempt-json", {exempt_json[i]}, ignore_case));
		config.exempt_json[i].pattern = options->exempt_json.back().get();
	}
	if (time_regex != nullptr) {
		options->time_regex = compile("--time-regex", {time_regex}, ignore_case);
		time_source.regex = options->time_regex.get();
		// The first group holds the time; without one, the whole match.
		if (options->time_regex->groups() > 0)
			time_source.groups = {FieldRange{1, 1}};
	}
	if (time_sources > 0) {
		// -1 stands for no separator given. The cast keeps a byte of 128 or more positive: where
		// char is signed, 0xFF would otherwise become -1 and read as no separator.
		time_source.separator =
		    separator != nullptr ? static_cast<unsigned char>(*separator) : -1;
		timespec now;
		clock_gettime(CLOCK_REALTIME, &now);
		// Whole microseconds, with the rest of the nanoseconds dropped: 5 s and 1234567 ns give
		// 5001234.
		options->event_time.now_micros = now.tv_sec * kMicrosPerSecond + now.tv_nsec / 1000;
		config.event_time = &options->event_time;
	}
	if (key_regex != nullptr)
		options->key_regex = compile("--key-regex", {key_regex}, ignore_case);
	if (!exempt.empty())
		options->exempt = compile("--exempt", exempt, ignore_case);
	if (key_groups != nullptr) {
		const size_t groups = static_cast<size_t>(options->key_regex->groups());
		// Both ends of each range are compared, so with two groups in the expression a list of 3
		// or 2-3 is refused.
		for (const FieldRange &range : config.key.groups)
			if (range.first > groups || range.last > groups)
				usage_error(Usage::group_beyond_regex, key_groups,
				            std::to_string(groups));
	}
	// Has to come before parse_key_classes, which reads it.
	config.mode = per_second ? Mode::per_second : Mode::interval;
	parse_key_classes(key_classes, ignore_case, options);
	// Under -n 0 a line's turn never comes.
	bool never = per_second && config.maxpps == 0;
	// A single --limit of 0 is enough: a line whose key matched it would wait without end and, as
	// --wait reads no more meanwhile, hold up every line after it.
	for (const KeyClass &c : config.key_classes)
		never = never || (per_second && c.maxpps == 0);
	if (config.wait && never)
		usage_error(Usage::wait_for_ever);
	config.exempt = options->exempt.get();
	// The checks above allow at most one of the three kinds. With none of them, config.key.kind
	// keeps its initial value.
	if (key_fields) {
		config.key.kind = KeySpec::Kind::fields;
		config.key.separator =
		    separator != nullptr ? static_cast<unsigned char>(*separator) : -1;
	} else if (options->key_regex != nullptr) {
		config.key.kind = KeySpec::Kind::regex;
		config.key.regex = options->key_regex.get();
	} else if (!config.key.members.empty()) {
		config.key.kind = KeySpec::Kind::json;
	}
	set_up_redis(redis, options);
}

}  // namespace ratelimit
