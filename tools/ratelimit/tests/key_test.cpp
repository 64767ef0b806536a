// SPDX-License-Identifier: MIT
// Keys of fields against a plain model: split the whole line, pick the
// chosen fields, join each to the one before by the separator that followed
// that one.  Over random field lists and lines, blanks or a separator byte,
// the finder gives the model's key for a whole line, and for part of a line
// gives it exactly when the last field it needs has ended; a head cut from a
// longer line has the key of what it holds.
#include "key.h"
#include "parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using ratelimit::FieldRange;
using ratelimit::KeyFinder;
using ratelimit::KeySpec;

struct Field {
	size_t begin, end;
};

std::vector<Field> split(const std::string &line, int separator)
{
	std::vector<Field> fields;
	if (separator < 0) {
		for (size_t at = 0; at < line.size();) {
			while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
				++at;
			if (at == line.size())
				break;
			const size_t begin = at;
			while (at < line.size() && line[at] != ' ' && line[at] != '\t')
				++at;
			fields.push_back({begin, at});
		}
		return fields;
	}
	size_t begin = 0;
	for (size_t at = 0; at <= line.size(); ++at)
		if (at == line.size() || line[at] == static_cast<char>(separator)) {
			fields.push_back({begin, at});
			begin = at + 1;
		}
	return fields;
}

bool chosen(const std::vector<FieldRange> &ranges, size_t number)
{
	for (const FieldRange &r : ranges)
		if (number >= r.first && (r.last == 0 || number <= r.last))
			return true;
	return false;
}

std::string model_key(const std::vector<FieldRange> &ranges, int separator, const std::string &line)
{
	const std::vector<Field> fields = split(line, separator);
	size_t required = 0;
	for (const FieldRange &r : ranges)
		required = std::max(required, r.last == 0 ? r.first : r.last);
	if (fields.size() < required)
		return "";
	std::string key;
	std::optional<size_t> previous;
	for (size_t i = 0; i < fields.size(); ++i) {
		if (!chosen(ranges, i + 1))
			continue;
		if (previous) {
			const size_t gap_end = *previous + 1 < fields.size()
			                           ? fields[*previous + 1].begin
			                           : fields[*previous].end;
			key += line.substr(fields[*previous].end, gap_end - fields[*previous].end);
		}
		key += line.substr(fields[i].begin, fields[i].end - fields[i].begin);
		previous = i;
	}
	return key;
}

// Whether part of a line settles its key: no range runs to the end, and
// the last field the key needs is followed by a separator.
bool settled(const std::vector<FieldRange> &ranges, int separator, const std::string &part)
{
	size_t needed = 0;
	for (const FieldRange &r : ranges) {
		if (r.last == 0)
			return false;
		needed = std::max(needed, r.last);
	}
	const std::vector<Field> fields = split(part, separator);
	return fields.size() >= needed && fields[needed - 1].end < part.size();
}

TEST(RatelimitKey, FieldsAgreeWithAPlainModel)
{
	std::mt19937 rng(23);
	const char bytes[] = "ab \t,,";
	size_t settled_early = 0;
	for (int round = 0; round < 3000; ++round) {
		KeySpec source;
		source.kind = KeySpec::Kind::fields;
		source.separator = rng() % 2 == 0 ? -1 : ',';
		const size_t ranges = 1 + rng() % 3;
		for (size_t i = 0; i < ranges; ++i) {
			const size_t first = 1 + rng() % 5;
			const size_t kind = rng() % 3;
			source.fields.push_back({first, kind == 0   ? 0
			                                : kind == 1 ? first
			                                            : first + rng() % 3});
		}
		KeyFinder finder(source);
		for (int l = 0; l < 8; ++l) {
			// Short lines of short fields, and longer ones whose fields
			// or runs of blanks go past sixteen bytes.
			const char *const pools[] = {bytes, "aaaaaaaaaaaab \t\t,,",
			                             "  \t \t  \t  \t a,"};
			const std::string pool = pools[rng() % 3];
			std::string line;
			for (size_t n = rng() % (pool == bytes ? 14 : 80); n > 0; --n)
				line += pool[rng() % pool.size()];
			const std::string expected =
			    model_key(source.fields, source.separator, line);
			SCOPED_TRACE("line '" + line + "'");
			const std::optional<std::string_view> whole =
			    finder.find(line.data(), line.size(), true, false);
			ASSERT_TRUE(whole);
			ASSERT_EQ(std::string(*whole), expected);
			for (size_t n = 0; n < line.size(); ++n) {
				// Part of the line as a block holds it: the next byte is there, unread.
				const std::string part = line.substr(0, n);
				const std::optional<std::string_view> early =
				    finder.find(line.data(), n, false, false);
				ASSERT_EQ(early.has_value(),
				          settled(source.fields, source.separator, part))
				    << "after " << n;
				// Cut there, as a head is from a longer line: the key of that much.
				const std::optional<std::string_view> cut =
				    finder.find(line.data(), n, true, true);
				ASSERT_TRUE(cut);
				ASSERT_EQ(std::string(*cut),
				          model_key(source.fields, source.separator, part))
				    << "cut at " << n;
				if (early) {
					ASSERT_EQ(std::string(*early), expected) << "after " << n;
					++settled_early;
				}
			}
		}
	}
	EXPECT_GT(settled_early, 5000u);  // the early answers were put to the test
}

}  // namespace
