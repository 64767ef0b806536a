// SPDX-License-Identifier: MIT
// Keys of JSON lines against jq: over a corpus of escapes, surrogate pairs,
// nesting, numbers, names given twice and invalid JSON, and every prefix of
// each line, the key is what jq -r prints of the member, and the empty key
// where jq finds no member or refuses the line.  Then the cases where the
// two differ by design.
#include "json_key.h"
#include "key.h"
#include "parse.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using ratelimit::JsonKeys;
using ratelimit::MemberPath;

MemberPath path(const char *text)
{
	MemberPath names;
	EXPECT_TRUE(ratelimit::parse_member_path(text, &names)) << text;
	return names;
}

std::string key_of(JsonKeys &keys, const std::string &line)
{
	return std::string(keys.find(line.data(), line.size()));
}

std::string from_base64(const std::string &text)
{
	static const std::string alphabet =
	    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string bytes;
	unsigned bits = 0, count = 0;
	for (const char c : text) {
		const size_t at = alphabet.find(c);
		if (at == std::string::npos)
			break;
		bits = bits << 6 | static_cast<unsigned>(at);
		count += 6;
		if (count >= 8) {
			count -= 8;
			bytes += static_cast<char>((bits >> count) & 0xff);
		}
	}
	return bytes;
}

// What jq says of each line, for the member: its value as -r prints it, or
// nothing when the line is not a JSON object or lacks the member.
std::vector<std::optional<std::string>> jq_keys(const std::vector<std::string> &lines,
                                                const char *member)
{
	char name[] = "/tmp/json_key_test.XXXXXX";
	const int fd = mkstemp(name);
	EXPECT_GE(fd, 0);
	close(fd);
	{
		std::ofstream file(name, std::ios::binary);
		for (const std::string &line : lines)
			file << line << '\n';
	}
	// The names as jq's own parser reads the member, then looked up one by
	// one, so that a member that is missing is told from one that is null.
	const std::string program =
	    "def names: path(" + std::string(member) +
	    ") ; def member($n): if ($n | length) == 0 then . "
	    "elif type == \"object\" and has($n[0]) then .[$n[0]] | member($n[1:]) "
	    "else error(\"none\") end; "
	    "try (fromjson | if type == \"object\" then . else error(\"none\") end "
	    "| member([null | names][0]) | if type == \"string\" then . else tojson end "
	    "| \"=\" + @base64) catch \"-\"";
	const std::string command = std::string(JQ_PATH) + " -R -r '" + program + "' " + name;
	FILE *out = popen(command.c_str(), "r");
	EXPECT_NE(out, nullptr);
	std::vector<std::optional<std::string>> keys;
	char buffer[1 << 16];
	while (fgets(buffer, sizeof buffer, out) != nullptr) {
		std::string line(buffer);
		if (!line.empty() && line.back() == '\n')
			line.pop_back();
		if (line.size() > 0 && line[0] == '=')
			keys.push_back(from_base64(line.substr(1)));
		else
			keys.push_back(std::nullopt);
	}
	EXPECT_EQ(pclose(out), 0);
	std::remove(name);
	EXPECT_EQ(keys.size(), lines.size());
	return keys;
}

const std::vector<std::string> kCorpus = {
    R"({"a":"x"})",
    R"({"a":"tab\tquote\"backslash\\slash\/nl\nend"})",
    R"({"a":"\u00e9\u4e2d\ud83d\ude00 \uD83D\uDE00"})",
    R"({"a":"\ud800"})",
    R"({"a":"nul\u0000byte"})",
    R"({"\u0061":"escaped name"})",
    R"({"a":1,"a":2})",
    R"({"a":{"b":1},"a":{"c":2}})",
    R"({"a":{"b":"first"},"a":"then a string"})",
    R"({"a":0,"b":-12})",
    R"({"a":1.5,"b":true})",
    R"({"a":false,"b":null})",
    R"({"a":null})",
    R"({"a":[1,{"b":[]}],"b":"x"})",
    R"({"a":{"b":{"c":"deep"}},"b":{"a":"nested only"}})",
    R"({"a":"x",})",
    R"({"a":"x"} trailing)",
    R"({"a":"x"}{"a":"y"})",
    R"([{"a":"x"}])",
    R"("a")",
    R"(42)",
    R"(not json)",
    R"({})",
    R"({"a":})",
    R"({"a":tru})",
    R"({"a":"x", "b":[1,2})",
    R"({1:"x"})",
    R"({a:"x"})",
    R"({"a":"x", b)",
    "  {\"a\":\"blanks around\"} \t",
    R"({ "a" : "spaces" , "b" : 1 })",
    R"({"kubernetes":{"pod_name":"web-1","labels":{"app":"web"}},"level":"info"})",
    R"({"_SYSTEMD_UNIT":"cron.service","PRIORITY":"6","MESSAGE":"x"})",
    R"({"a b":"quoted name","a\"b":"quote in name"})",
    "",
};

const char *const kMembers[] = {".a",
                                ".b",
                                ".a.b",
                                ".a.c",
                                ".b.a",
                                ".a.b.c",
                                ".kubernetes.pod_name",
                                "._SYSTEMD_UNIT",
                                ".\"a b\"",
                                ".\"a\\\"b\""};

std::vector<std::string> corpus_with_prefixes()
{
	std::vector<std::string> lines;
	for (const std::string &line : kCorpus)
		for (size_t size = 0; size <= line.size(); ++size)
			lines.push_back(line.substr(0, size));
	return lines;
}

TEST(RatelimitJsonKey, KeysAreWhatJqPrints)
{
	const std::vector<std::string> lines = corpus_with_prefixes();
	for (const char *member : kMembers) {
		SCOPED_TRACE(member);
		JsonKeys keys({path(member)});
		const std::vector<std::optional<std::string>> expected = jq_keys(lines, member);
		ASSERT_EQ(expected.size(), lines.size());
		for (size_t i = 0; i < lines.size(); ++i)
			EXPECT_EQ(key_of(keys, lines[i]), expected[i].value_or("")) << lines[i];
	}
}

// Several members form one key, joined as pieces, a member the line lacks
// leaving its own place empty; only a line that is not an object has the
// empty key.
TEST(RatelimitJsonKey, SeveralMembersTogether)
{
	const std::vector<std::string> lines = corpus_with_prefixes();
	const char *const first = ".a", *const second = ".b";
	const auto a = jq_keys(lines, first), b = jq_keys(lines, second);
	const auto objects = jq_keys(lines, ".");
	JsonKeys keys({path(first), path(second)});
	for (size_t i = 0; i < lines.size(); ++i) {
		std::string expected;
		if (objects[i]) {
			ratelimit::append_piece(&expected, a[i].value_or(""));
			expected += ratelimit::kJoin;
			ratelimit::append_piece(&expected, b[i].value_or(""));
		}
		EXPECT_EQ(key_of(keys, lines[i]), expected) << lines[i];
	}
	// Members inside a member take the general walk, not the one over the
	// object's own members.
	JsonKeys nested({path(".a.b"), path(".a.c")});
	EXPECT_EQ(key_of(nested, R"({"a":{"b":"x","c":"y"},"b":"no"})"),
	          std::string("x") + ratelimit::kJoin + "y");
	// A member named twice is in the key twice, line after line.
	JsonKeys twice({path(".a"), path(".b"), path(".a")});
	for (const char *value : {"x", "yy"})
		EXPECT_EQ(key_of(twice, std::string(R"({"a":")") + value + R"(","b":"b"})"),
		          std::string(value) + ratelimit::kJoin + "b" + ratelimit::kJoin + value);
}

// Where the key is not what jq prints: a number or a nested value as the
// line writes it (jq rewrites them); no key where the line breaks JSON's
// rules and jq forgives it (invalid UTF-8 and a lone low surrogate, which jq
// makes U+FFFD, and a leading zero); and a null member told from a missing
// one (jq prints null for both).
TEST(RatelimitJsonKey, WhereKeysDifferFromJqByDesign)
{
	struct Case {
		const char *member;
		std::string line, key;
	} const cases[] = {
	    {".a", R"({"a":1.50})", "1.50"},
	    {".a", R"({"a":1e2})", "1e2"},
	    {".a", R"({"a":100000000000000000001})", "100000000000000000001"},
	    {".a", R"({"a":{"b": [1, 2]} })", R"({"b": [1, 2]})"},
	    {".a", "{\"a\":\"\xff\"}", ""},
	    {".a", R"({"a":"\udc00x"})", ""},
	    {".a", R"({"a":01})", ""},
	    {".a", R"({"a":null})", "null"},
	    {".a", R"({"b":1})", ""},
	};
	for (const Case &c : cases) {
		JsonKeys keys({path(c.member)});
		EXPECT_EQ(key_of(keys, c.line), c.key) << c.line;
	}
}

// A number is a key as the line writes it, when JSON's grammar allows it;
// the line is not JSON otherwise.
TEST(RatelimitJsonKey, NumbersAsTheLineWritesThem)
{
	JsonKeys keys({path(".a")});
	for (const char *number : {"0", "-0", "7", "-12", "1.5", "-0.5e-3", "1E+2", "2e10",
	                           "1.0E-0", "9", "19.9e9", "123456789012345678901234567890"})
		EXPECT_EQ(key_of(keys, std::string("{\"a\":") + number + "}"), number);
	for (const char *number : {"1e", "1e+", "1E-", "-", "1.", ".5", "+1", "1.e2", "--1",
	                           "1e+-2", "0x1", "1e2.5", "01", "-01", "1x", "1-2"})
		EXPECT_EQ(key_of(keys, std::string("{\"a\":") + number + "}"), "") << number;
}

// A line that breaks JSON's grammar anywhere, in a member the key does not
// read as much as in the one it does, is not JSON: it has the empty key.
TEST(RatelimitJsonKey, InvalidJsonAnywhereGivesTheEmptyKey)
{
	JsonKeys keys({path(".k")});
	ASSERT_EQ(key_of(keys, R"({"k":"v","n":1})"), "v");
	for (const char *line :
	     {R"({"k":"v","n":01})", R"({"k":"v","n":NaN})", R"({"k":"v","n":tru})",
	      R"({"k":"v","n":1.})", R"({"k":"v","n":[1,]})", R"({"k":"v","n":{"a":}})",
	      R"({"k":"v","n":"\q"})", R"({"k":"v","n":"\u12"})", R"({"k":"v","n":[1]]})",
	      R"({"k":"v"]})", R"({"k":[1,]})", R"({"n":-,"k":"v"})", R"({"k":"v","n":{"a" 1}})",
	      "{\"k\":\"v\",\"n\":\"\xc3\"}", R"({"k":"v","n":{"a":01}})",
	      R"({"k":"v","n":[{"a":[tru]}]})"})
		EXPECT_EQ(key_of(keys, line), "") << line;
	// Members of the object itself are found in one walk, which checks the
	// whole line as well.
	JsonKeys two({path(".k"), path(".m")});
	for (const char *line : {R"({"k":"v","m":1,"n":01})", R"({"k":"v","m":1,"n":[1,]})",
	                         R"({"n":-,"k":"v","m":1})", "{\"k\":\"v\",\"m\":\"\xc3\"}"})
		EXPECT_EQ(key_of(two, line), "") << line;
	// Nesting is bounded, so that no line of brackets overflows the parser:
	// deeper than 512 is taken for invalid, closed or not.
	const auto nested = [](size_t depth, bool closed) {
		return "{\"a\":" + std::string(depth, '[') +
		       (closed ? std::string(depth, ']') : "") + ",\"k\":\"v\"}";
	};
	EXPECT_EQ(key_of(keys, nested(511, true)), "v");  // the object and 511 arrays
	EXPECT_EQ(key_of(keys, nested(512, true)), "");
	// Brackets inside strings are text, escaped quotes and all.
	for (const char *line :
	     {R"({"k":"v","m":"a[b{c"})", R"({"k":"v","m":"\"[\\"})",
	      R"({"k":"v","m":["]",{"}":"{"}]})", R"({"m":{"a":[1,{"b":"]"}]},"k":"v"})"})
		EXPECT_EQ(key_of(keys, line), "v") << line;
	for (const size_t depth : {size_t{600}, size_t{1023}, size_t{1024}, size_t{5000}}) {
		EXPECT_EQ(key_of(keys, nested(depth, true)), "") << depth;
		EXPECT_EQ(key_of(keys, nested(depth, false)), "") << depth;
	}
	// A lone bracket where the scan's second sixteen bytes begin, and
	// lines of 15 and 31 bytes, which end inside a sixteen.
	EXPECT_EQ(key_of(keys, R"({"k":"v","a":   [1]]})"), "");
	EXPECT_EQ(key_of(keys, R"({"k":"v","a":1})"), "v");
	EXPECT_EQ(key_of(keys, R"({"k":"v","a":[1],"bb":222222222})"), "v");
	// Every bracket seen, wherever it falls against the scan's sixteen
	// bytes: here one in each seventeen, the line ending on the last.
	for (const std::string &start :
	     {std::string(R"({"k":"v","a":   [)"), std::string(16, ' ') + "["}) {
		std::string spread = start;
		for (int i = 1; i < 1100; ++i)
			spread += std::string(16, ' ') + "[";
		EXPECT_EQ(key_of(keys, spread), "");
	}
}

// Names of every length around the scan's sixteen bytes are read whole,
// with others before them.
TEST(RatelimitJsonKey, NamesOfEveryLengthAreFound)
{
	for (size_t length = 1; length <= 40; ++length) {
		const std::string name(length, 'n'), value = "v" + std::to_string(length);
		JsonKeys keys({path(("." + name).c_str())});
		const std::string line =
		    "{\"a\":1,\"" + name + "n\":\"x\",\"" + name + "\":\"" + value + "\"}";
		EXPECT_EQ(key_of(keys, line), value) << line;
	}
}

// Whether a line has every member, as an exemption by member asks: line
// after line, for members of the object itself and nested ones, each
// line's own answer.
TEST(RatelimitJsonKey, FoundAllIsEachLinesOwn)
{
	const struct {
		std::vector<MemberPath> members;
		const char *with;
	} cases[] = {
	    {{path(".a")}, R"({"a":""})"},
	    {{path(".m.a")}, R"({"m":{"a":""}})"},
	    {{path(".a"), path(".c")}, R"({"c":1,"a":""})"},  // found in one walk
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.with);
		JsonKeys keys(c.members);
		for (const bool has : {false, true, true, false}) {
			key_of(keys, has ? c.with : R"({"b":1,"c":2})");
			EXPECT_EQ(keys.found_all(), has);
		}
	}
}

// A member read with the key, apart from it (the line's time): found in
// the same walk whether or not the key is, and not part of the key.
TEST(RatelimitJsonKey, AnExtraMemberIsReadApartFromTheKey)
{
	const ratelimit::MemberPath time = path(".t"), nested_time = path(".m.t");
	for (const ratelimit::MemberPath *extra : {&time, &nested_time}) {
		JsonKeys keys({path(".u")}, extra);
		const bool nested = extra == &nested_time;
		const std::string with_time =
		    nested ? R"({"u":"a","m":{"t":5}})" : R"({"u":"a","t":5})";
		EXPECT_EQ(key_of(keys, with_time), "a");
		EXPECT_EQ(keys.extra(), std::optional<std::string_view>("5"));
		EXPECT_EQ(key_of(keys, R"({"u":"b"})"), "b");
		EXPECT_EQ(keys.extra(), std::nullopt);
		const std::string without_key = nested ? R"({"m":{"t":"x"}})" : R"({"t":"x"})";
		EXPECT_EQ(key_of(keys, without_key), "");
		EXPECT_EQ(keys.extra(), std::optional<std::string_view>("x"));
		EXPECT_EQ(key_of(keys, R"({"u":"a","t":5,"n":01})"), "");
		EXPECT_EQ(keys.extra(), std::nullopt) << "invalid JSON has no member at all";
	}
}

// A value's text ends before the blanks after it, whichever they are; a
// key of one member is its value as it is, joiners and all.
TEST(RatelimitJsonKey, ValuesEndWhereTheirTextEnds)
{
	JsonKeys keys({path(".a")});
	const struct {
		std::string line, key;
	} cases[] = {
	    {"{\"a\":1\t}", "1"},
	    {"{\"a\":true \r,\"b\":2}", "true"},
	    {"{\"a\":null\r}", "null"},
	    {"{\"a\":[1, 2]\t\r }", "[1, 2]"},
	    {"{\"a\":{\"b\":1} }", "{\"b\":1}"},
	    {"{\"a\":\"x\\u001fy\\u001ez\"}", "x\x1fy\x1ez"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(key_of(keys, c.line), c.key) << c.line;
}

TEST(RatelimitJsonKey, MembersAreNamedAsJqNamesThem)
{
	struct Case {
		const char *text;
		std::vector<std::string> names;  // empty: refused
	} const cases[] = {
	    {".level", {"level"}},
	    {".AZaz_09", {"AZaz_09"}},
	    {".z.Z", {"z", "Z"}},
	    {"._SYSTEMD_UNIT", {"_SYSTEMD_UNIT"}},
	    {".kubernetes.pod_name", {"kubernetes", "pod_name"}},
	    {".\"a b\".c", {"a b", "c"}},
	    {".\"q\\\"\\\\\"", {"q\"\\"}},
	    {".\"\"", {""}},
	    {"", {}},
	    {".", {}},
	    {"level", {}},
	    {".a.", {}},
	    {".a-b", {}},
	    {".1a", {}},
	    {".a[0]", {}},
	    {".[\"a\"]", {}},
	    {".\"open", {}},
	    {".\"\\n\"", {}},
	    {".a .b", {}},
	};
	for (const auto &c : cases) {
		MemberPath names;
		EXPECT_EQ(ratelimit::parse_member_path(c.text, &names), !c.names.empty()) << c.text;
		if (!c.names.empty()) {
			EXPECT_EQ(names, c.names) << c.text;
		}
	}
}

}  // namespace
