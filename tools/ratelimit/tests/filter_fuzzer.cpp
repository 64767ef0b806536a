// SPDX-License-Identifier: MIT
// libFuzzer target: a stream of lines, arriving in blocks at chosen times,
// through the filter with a chosen limit and key, read in chosen splits.
// With any key, exemptions, templates and the lines' own time, whatever
// the input: passed plus suppressed is read, the reports add up to the
// suppressed count, the passed lines are the input's in order, nothing
// depends on the splits, on dropping records or on the fast paths (lines
// held without a check, keyed lines in one pass, shared limits that decide
// as the local ones), and a key found on part of a line is the key of the
// whole line.
#include "fake_io.h"
#include "model_shared_limits.h"

#include "key.h"
#include "line_filter.h"
#include "parse.h"
#include "pattern.h"
#include "reports.h"
#include "stream.h"
#include "time_format.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ratelimit;

[[noreturn]] void fail(const char *what)
{
	std::fprintf(stderr, "filter_fuzzer: %s\n", what);
	std::abort();
}

void check(bool holds, const char *what)
{
	if (!holds)
		fail(what);
}

struct Run {
	std::string both, out, err;
	Account account;
};

Run run(const Config &config, const std::vector<FakeIo::Arrival> &arrivals, size_t block,
        KeyTable::Retention retention, LineFilter::Checks checks = LineFilter::Checks::extend_held,
        bool shared = false)
{
	FakeIo io(arrivals);
	Output out(io, 1), err(io, 2);
	Reporter reporter(out, err, false);
	// Shared limits that decide as the local ones would.
	ModelSharedLimits model(io);
	Config with_shared = config;
	if (shared)
		with_shared.shared = &model;
	LineFilter filter(with_shared, out, reporter, retention, checks);
	std::vector<char> buffer(block);
	pump(filter, io, 0, buffer.data(), buffer.size());
	filter.finish();
	return {io.both(), io.written(1), io.written(2), filter.account()};
}

std::vector<std::string> lines_of(const std::string &bytes)
{
	std::vector<std::string> lines;
	for (size_t at = 0; at < bytes.size();) {
		const size_t newline = bytes.find('\n', at);
		const size_t end = newline == std::string::npos ? bytes.size() : newline + 1;
		lines.push_back(bytes.substr(at, end - at));
		at = end;
	}
	return lines;
}

const std::unique_ptr<Pattern> &pattern(const char *text)
{
	static std::vector<std::pair<std::string, std::unique_ptr<Pattern>>> made;
	for (const auto &each : made)
		if (each.first == text)
			return each.second;
	std::string reason;
	made.emplace_back(text, Pattern::compile(text, &reason));
	return made.back().second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider input(data, size);
	Config config;
	config.mode = input.ConsumeBool() ? Mode::per_second : Mode::interval;
	config.maxpps = input.ConsumeIntegralInRange(-1, 4);
	config.interval = {0, input.ConsumeIntegralInRange(0, 3) * 250000};
	config.quiet = input.ConsumeBool();
	config.max_keys = input.ConsumeIntegralInRange<size_t>(1, 4);
	static const char *const kFieldLists[] = {"1", "2", "1,3", "2-", "2-3", "3-,1"};
	static const char *const kPatterns[] = {"([ab]+)", "b(a*)", "[^ ]+$", "(x)?a"};
	static const MemberPath kMembers[] = {{"a"}, {"a", "b"}};
	switch (input.ConsumeIntegralInRange(0, 4)) {
	case 1:
	case 2:
		config.key.kind = KeySpec::Kind::fields;
		parse_fields(kFieldLists[input.ConsumeIntegralInRange(0, 5)], &config.key.fields);
		config.key.separator = input.ConsumeBool() ? -1 : ',';
		break;
	case 3:
		config.key.kind = KeySpec::Kind::regex;
		config.key.regex = pattern(kPatterns[input.ConsumeIntegralInRange(0, 3)]).get();
		break;
	case 4:
		config.key.kind = KeySpec::Kind::json;
		for (int n = input.ConsumeIntegralInRange(1, 2); n > 0; --n)
			config.key.members.push_back(kMembers[input.ConsumeBool()]);
		break;
	default:
		break;
	}
	// A literal at the start, literals anywhere (found sixteen bytes at a
	// time), and one for the engine.
	static const char *const kExemptions[] = {"^x", "xa|c1", "x[a]"};
	if (input.ConsumeBool())
		config.exempt = pattern(kExemptions[input.ConsumeIntegralInRange(0, 2)]).get();
	config.key_template = input.ConsumeBool();
	if (input.ConsumeBool())
		config.exempt_json = {{{"a"}, pattern("^1").get()}};
	// Keys of a class with a limit of its own: another count, span or interval.
	if (input.ConsumeBool()) {
		KeyClass c;
		c.pattern = pattern("^a").get();
		c.maxpps = input.ConsumeIntegralInRange(-1, 4);
		c.window.span = input.ConsumeBool() ? 250000 : 3000000;
		c.interval = {0, input.ConsumeIntegralInRange(0, 3) * 250000};
		config.key_classes = {c};
	}
	// The lines' own time, from the first field or a member, as Unix
	// seconds, or in any of the formats auto tries (its 13, 16 and 19 digit
	// numbers among them), or as nanoseconds of any length.
	static EventTime event_time;
	if (input.ConsumeBool()) {
		event_time = {};
		std::string why;
		static const char *const kFormats[] = {"unix", "auto", "unix-ns"};
		parse_time_format(kFormats[input.ConsumeIntegralInRange<size_t>(0, 2)],
		                  &event_time.format, &why);
		if (config.key.kind == KeySpec::Kind::json || input.ConsumeBool()) {
			event_time.source.kind = KeySpec::Kind::json;
			event_time.source.members = {{"b"}};
		} else {
			event_time.source.kind = KeySpec::Kind::fields;
			parse_fields("1", &event_time.source.fields);
		}
		config.event_time = &event_time;
	}
	const size_t split = input.ConsumeIntegralInRange<size_t>(1, 9);

	// Blocks of lines over a few bytes, so that keys repeat, and runs long
	// enough for a field or its blanks to span the scan's sixteen bytes;
	// JSON's own bytes for JSON keys, a NUL and a byte UTF-8 forbids among
	// them.
	const char *const bytes_of_lines =
	    config.key.kind == KeySpec::Kind::json ? "{\"a:b}\\\n1[,\0\xff\" 0u" : "ab \n,x\tc19";
	const size_t byte_choices = config.key.kind == KeySpec::Kind::json ? 17 : 10;
	std::vector<FakeIo::Arrival> arrivals;
	std::string all;
	int64_t at = 10000000;
	while (input.remaining_bytes() > 0 && arrivals.size() < 64) {
		at += input.ConsumeIntegralInRange<int64_t>(0, 1500000);
		std::string bytes;
		for (size_t n = input.ConsumeIntegralInRange<size_t>(1, 24);
		     n > 0 && input.remaining_bytes() > 0; --n) {
			const uint8_t choice = input.ConsumeIntegral<uint8_t>();
			if (config.key.kind != KeySpec::Kind::json && choice >= 240)
				bytes += std::string(17 + choice % 4, choice % 8 < 4 ? 'a' : ' ');
			else
				bytes += bytes_of_lines[choice % byte_choices];
		}
		all += bytes;
		arrivals.push_back({at / 1000000, static_cast<int32_t>(at % 1000000), bytes});
	}

	const Run whole = run(config, arrivals, 65536, KeyTable::Retention::drop_expired);
	check(whole.account.read == whole.account.passed + whole.account.suppressed,
	      "passed plus suppressed is not what was read");

	// The passed lines are the input's, in order, and as many as passed.
	const std::vector<std::string> in = lines_of(all), out = lines_of(whole.out);
	size_t next = 0;
	for (const std::string &line : out) {
		while (next < in.size() && in[next] != line)
			++next;
		check(next < in.size(), "a passed line is not the input's, in order");
		++next;
	}
	check(out.size() == whole.account.passed, "the lines written are not the lines passed");

	if (!config.quiet) {
		uint64_t reported = 0;
		for (const std::string &line : lines_of(whole.err)) {
			unsigned long long n;
			if (std::sscanf(line.c_str(), "ratelimit: %llu line", &n) == 1)
				reported += n;
		}
		check(reported == whole.account.suppressed,
		      "the reports do not add up to the suppressed");
	}

	const Run split_run = run(config, arrivals, split, KeyTable::Retention::drop_expired);
	check(split_run.both == whole.both, "the output depends on how reads split the input");
	const Run one_check_per_line =
	    run(config, arrivals, split, KeyTable::Retention::drop_expired,
	        LineFilter::Checks::one_per_line);
	check(one_check_per_line.both == whole.both &&
	          one_check_per_line.account.read == whole.account.read,
	      "the fast paths decide otherwise than one check per line");
	// Under no cap (keeping every record would reach one sooner).
	Config uncapped = config;
	uncapped.max_keys = 1 << 20;
	const Run dropped = run(uncapped, arrivals, 65536, KeyTable::Retention::drop_expired);
	const Run kept = run(uncapped, arrivals, 65536, KeyTable::Retention::keep_all);
	check(kept.both == dropped.both, "dropping records changed a decision");

	// Shared limits that decide as the local ones leave every line and
	// report as it is, however reads split the input; under no cap, since
	// each key beyond it has a shared limit of its own.
	if (config.event_time == nullptr) {
		const Run shared = run(uncapped, arrivals, split, KeyTable::Retention::drop_expired,
		                       LineFilter::Checks::extend_held, true);
		check(shared.both == dropped.both,
		      "shared limits decide otherwise than the local ones");
	}

	// A key found on part of a line is the key of the whole line.
	if (config.key.kind == KeySpec::Kind::fields) {
		KeyFinder part(config.key), full(config.key);
		for (std::string line : in) {
			if (!line.empty() && line.back() == '\n')
				line.pop_back();
			const std::optional<std::string_view> of_all =
			    full.find(line.data(), line.size(), true, false);
			check(of_all.has_value(), "no key for a whole line");
			for (size_t n = 0; n < line.size(); ++n) {
				const std::optional<std::string_view> early =
				    part.find(line.data(), n, false, false);
				if (early) {
					check(*early == *of_all,
					      "a key found early is not the whole line's");
					break;
				}
			}
		}
	}
	return 0;
}
