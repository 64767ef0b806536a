// SPDX-License-Identifier: MIT
// The tool's regular expressions against glibc's regexec, the engine POSIX
// ERE users know: over a corpus of patterns and of lines, the same lines
// match, with the same match and the same first group, leftmost-longest.
// Back-references are refused; a cut head is matched as a head.
#include "pattern.h"

#include <regex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ratelimit::Pattern;

std::unique_ptr<Pattern> compiled(const std::string &text)
{
	std::string reason;
	std::unique_ptr<Pattern> pattern = Pattern::compile(text.c_str(), &reason);
	EXPECT_NE(pattern, nullptr) << text << ": " << reason;
	return pattern;
}

// What regexec finds: the whole match, then each group's span up to the
// groups asked for, empty when it took no part; nothing when there is no
// match.  (How many are asked for changes what glibc gives the groups.)
bool glibc_find(const regex_t &regex, const std::string &line, std::vector<std::string> *found,
                size_t groups = SIZE_MAX)
{
	std::vector<regmatch_t> match(1 + std::min(groups, regex.re_nsub));
	if (regexec(&regex, line.c_str(), match.size(), match.data(), 0) != 0)
		return false;
	found->clear();
	for (const regmatch_t &m : match)
		found->push_back(m.rm_so < 0 ? std::string()
		                             : line.substr(static_cast<size_t>(m.rm_so),
		                                           static_cast<size_t>(m.rm_eo - m.rm_so)));
	return true;
}

std::vector<std::string> strings(const std::vector<std::string_view> &views)
{
	return std::vector<std::string>(views.begin(), views.end());
}

const char *const kPatterns[] = {
    "a", "^a", "a$", "^a$", "^$", "ab|cd", "a+b", "(a|ab)(c|bcd)", "(a*)b", "(a*)*", "(a|b)*c",
    "x(a+)y", "[ab]+", "[^a]+", "[]a]", "[^]a]+", "[a-c]+d", "a{2}", "a{2,3}", "a{2,}", "(ab){1,2}",
    "[[:alpha:]]+", "[[:digit:]]+", "[[:space:]]", "[[:upper:]][[:lower:]]*", "[[:punct:]]+", "\\.",
    "a.c", ".*", ".+b", "(.*)c", "b(.*)", "(a)|(b)", "(x)?a", "()a", "a|", "(|a)b", "\\(a\\)",
    "a\\+", "\\[", "[.]", "[a.]+", "[*+?]+", "\\w+", "\\W", "\\s+", "\\S+", "\\bab", "a\\b", "\\Bb",
    "(a+)(b+)?", "((a)b)c", "(a(b)?)+", "a*?", "[-a]+", "[a-]+", "(^a|b)", "(a|^b)c", "c(a$|b)",
    "client=([0-9.]+)", "^([^ ]*)", " ([a-z0-9_.-]+): ", "\"unit\":\"([^\"]*)\"",
    "[A-Za-z0-9+/]+==$", "(x+x+)+y", "[\\]", "[a\\]+", "[\\.]x", "[[:alpha:]\\]+", "[^\\]+",
    "a{,2}b", "a{0,0}b", "[[.a.]]", "[[=a=]]b", "[]\\\\]+", "[^]\\\\]+", "[a]\\.", "[^a]\\.b",
    "[]a]\\.", "[^]a]\\.", "a{,0}b", "xa{,9}", "\\[a\\\\]", "x\\{,2}", "[]\\a]+", "[^]\\a]+",
    "^..$", "[^a]$", "(a*)(ab)*b*", "(a|ab)(bc|c)*", "(a*)+b", "(a+|b+)*c", "((a)|b)+",
    "(a?)((ab)?)(b?)", "a{,}b", "(a){,}", "a}", "a{01}b", "\\({1}a", "\\|{2}", "a{10,10}",
    // Escapes glibc reads as the bytes themselves, the ends, and its spaces.
    "\\n", "\\t", "\\a", "\\x41", "\\_", "\\ ", "\\-", "\\\"", "\\0", "\\z", "\\Q", "a\\'", "\\`a",
    "\\`", "\\s", "\\S", "x\\s*y", "[^\\s]",
    // Literals, which are compared as bytes.
    "ab", "^ab", "^ab|c", "b|^a", "abc|^", "", "x y", "\xff", "ab|c.d", "c.d|ab"};

// Lines over the bytes the patterns name, with a few others.
std::vector<std::string> lines()
{
	std::vector<std::string> all = {"",
	                                "a",
	                                "b",
	                                "ab",
	                                "abc",
	                                "aab",
	                                "abcd",
	                                "xay",
	                                "ERROR x",
	                                "client=10.0.0.1 ok",
	                                "sshd[12]: a",
	                                " cron: job",
	                                "{\"unit\":\"a.service\"}",
	                                "QUJD==",
	                                "xxxxxxy",
	                                "\xc3\xa9",
	                                "\xff",
	                                "a\x80"
	                                "b",
	                                "x[a\\]y",  // bytes, not UTF-8
	                                "\v",
	                                "x\vy",
	                                "\f\r",
	                                "n",
	                                "t",
	                                "A",
	                                "x41",
	                                "\\",
	                                "_",
	                                "\\s",
	                                "z",
	                                "Q0"};
	const char alphabet[] = "abcdxy .=-_:[]()+*?/AZ09\t\v\"\\";
	std::mt19937 rng(5);
	for (int i = 0; i < 400; ++i) {
		std::string line;
		const size_t length = rng() % 12;
		for (size_t j = 0; j < length; ++j)
			line += alphabet[rng() % (sizeof alphabet - 1)];
		all.push_back(line);
	}
	return all;
}

TEST(RatelimitPattern, FindsWhatGlibcFinds)
{
	const std::vector<std::string> corpus = lines();
	size_t compared = 0;
	for (const char *text : kPatterns) {
		SCOPED_TRACE(text);
		regex_t regex;
		ASSERT_EQ(regcomp(&regex, text, REG_EXTENDED), 0);
		const std::unique_ptr<Pattern> pattern = compiled(text);
		ASSERT_NE(pattern, nullptr);
		for (const std::string &line : corpus) {
			std::vector<std::string> expected;
			std::vector<std::string_view> found;
			const bool glibc = glibc_find(regex, line, &expected);
			ASSERT_EQ(pattern->find(line.data(), line.size(), false, &found), glibc)
			    << "'" << line << "'";
			ASSERT_EQ(pattern->matches(line.data(), line.size(), false), glibc)
			    << "'" << line << "'";
			if (glibc) {
				ASSERT_EQ(strings(found), expected) << "'" << line << "'";
			}
			++compared;
		}
		regfree(&regex);
	}
	EXPECT_GT(compared, 20000u);
}

// Alternatives of literals are looked for sixteen bytes at a time where the
// bytes after the head can be read: found at every place in lines of every
// length, across the chunks' edges, and never in the bytes past the head,
// which hold them too.
TEST(RatelimitPattern, LiteralsAreFoundWhereverTheyAre)
{
	const std::vector<std::vector<std::string>> sets = {
	    {"error", "fail"}, {"ab"}, {"^ERR", "rr"}, {"c", "ab"}, {"xyzzy", "q1", "zz"}};
	std::mt19937 rng(41);
	size_t compared = 0;
	for (const std::vector<std::string> &set : sets) {
		std::string text;
		for (const std::string &t : set)
			text += (text.empty() ? "" : "|") + t;
		SCOPED_TRACE(text);
		const std::unique_ptr<Pattern> pattern = compiled(text);
		ASSERT_NE(pattern, nullptr);
		const auto model = [&](const std::string &line) {
			for (const std::string &t : set) {
				const bool at_start = t[0] == '^';
				const std::string bytes = at_start ? t.substr(1) : t;
				if (at_start ? line.compare(0, bytes.size(), bytes) == 0
				             : line.find(bytes) != std::string::npos)
					return true;
			}
			return false;
		};
		for (size_t length = 0; length <= 48; ++length)
			for (int round = 0; round < 40; ++round) {
				std::string line;
				for (size_t i = 0; i < length; ++i)
					line += "abcefilorqyz1ER"[rng() % 15];
				// Plant one of them at some place, perhaps cut by the end.
				const std::string &t = set[rng() % set.size()];
				const std::string bytes = t[0] == '^' ? t.substr(1) : t;
				if (length > 0 && rng() % 2)
					line.replace(rng() % length, bytes.size(), bytes);
				line.resize(length);
				// In a buffer of exactly its bytes, so that a read past it shows.
				const std::string block =
				    line + bytes + bytes + std::string(rng() % 20, 'z');
				const std::unique_ptr<char[]> exact(new char[block.size()]);
				block.copy(exact.get(), block.size());
				ASSERT_EQ(
				    pattern->matches(exact.get(), line.size(), false, block.size()),
				    model(line))
				    << "'" << line << "'";
				ASSERT_EQ(pattern->matches(line.data(), line.size(), false),
				          model(line))
				    << "'" << line << "'";
				++compared;
			}
	}
	EXPECT_GT(compared, 9000u);
}

// Patterns made at random from the grammar of ERE over a few characters,
// anchored or not, on short lines over the same: the two find the same
// matches, and the same first group except where the two engines are known
// to differ, a repeated first group that can match the empty string (RE2
// reports its last, empty, turn: (b*){1,2} on "b" gives "", glibc "b").
std::string random_pattern(std::mt19937 &rng, int depth)
{
	static const char *const kAtoms[] = {"a", "b", ".", "[ab]", "[^a]", "x"};
	static const char *const kRepeats[] = {"", "", "*", "+", "?", "{2}", "{1,2}", "{0,}"};
	std::string pattern;
	const int pieces = 1 + static_cast<int>(rng() % 3);
	for (int i = 0; i < pieces; ++i) {
		if (depth > 0 && rng() % 3 == 0)
			pattern += "(" + random_pattern(rng, depth - 1) + ")";
		else
			pattern += kAtoms[rng() % 6];
		pattern += kRepeats[rng() % 8];
	}
	if (depth > 0 && rng() % 4 == 0)
		pattern += "|" + random_pattern(rng, depth - 1);
	return pattern;
}

// The first group is repeated and matches the empty string.
bool repeats_an_empty_group(const std::string &pattern)
{
	const size_t open = pattern.find('(');
	if (open == std::string::npos)
		return false;
	size_t close = open;
	for (int depth = 0; close < pattern.size(); ++close) {
		depth += pattern[close] == '(' ? 1 : pattern[close] == ')' ? -1 : 0;
		if (depth == 0)
			break;
	}
	if (close + 1 >= pattern.size() ||
	    std::string("*+?{").find(pattern[close + 1]) == std::string::npos)
		return false;
	regex_t inner;
	const std::string whole = "^(" + pattern.substr(open + 1, close - open - 1) + ")$";
	if (regcomp(&inner, whole.c_str(), REG_EXTENDED) != 0)
		return false;
	const bool empty = regexec(&inner, "", 0, nullptr, 0) == 0;
	regfree(&inner);
	return empty;
}

TEST(RatelimitPattern, RandomPatternsFindWhatGlibcFinds)
{
	std::mt19937 rng(17);
	std::vector<std::string> corpus;
	for (int i = 0; i < 60; ++i) {
		std::string line;
		for (size_t j = 0, n = rng() % 8; j < n; ++j)
			line += "abx"[rng() % 3];
		corpus.push_back(line);
	}
	size_t compared = 0;
	for (int i = 0; i < 2000; ++i) {
		std::string text = random_pattern(rng, 2);
		if (rng() % 3 == 0)
			text = "^" + text;
		if (rng() % 3 == 0)
			text += "$";
		SCOPED_TRACE(text);
		const std::string wrapped = "(" + text + ")";  // its first group is the whole match
		regex_t regex, whole;
		ASSERT_EQ(regcomp(&regex, text.c_str(), REG_EXTENDED), 0);
		ASSERT_EQ(regcomp(&whole, wrapped.c_str(), REG_EXTENDED), 0);
		const std::unique_ptr<Pattern> pattern = compiled(text),
		                               pattern_whole = compiled(wrapped);
		ASSERT_TRUE(pattern && pattern_whole);
		const bool groups_differ = repeats_an_empty_group(text);
		for (const std::string &line : corpus) {
			std::vector<std::string> expected, expected_whole;
			std::vector<std::string_view> found, found_whole;
			const bool glibc = glibc_find(regex, line, &expected, 1);
			ASSERT_EQ(pattern->find(line.data(), line.size(), false, &found), glibc)
			    << "'" << line << "'";
			if (!glibc)
				continue;
			glibc_find(whole, line, &expected_whole, 1);
			ASSERT_TRUE(
			    pattern_whole->find(line.data(), line.size(), false, &found_whole));
			ASSERT_EQ(strings(found_whole)[1], expected_whole[1]) << "'" << line << "'";
			// Groups inside repeated groups follow rules that glibc itself
			// keeps only in part, and each engine's answer there depends on
			// how many groups are asked for: the match, and a lone group.
			ASSERT_EQ(found[0], expected[0]) << "'" << line << "'";
			if (!groups_differ && found.size() == 2) {
				ASSERT_EQ(found[1], expected[1]) << "'" << line << "'";
			}
			++compared;
		}
		regfree(&regex);
		regfree(&whole);
	}
	EXPECT_GT(compared, 20000u);
}

// POSIX says nothing of them, and no linear-time engine matches them.
TEST(RatelimitPattern, RefusesBackReferencesAndSaysWhy)
{
	for (const char *text :
	     {"(a)\\1", "(a*)\\1b", "x(y)\\2", "(a)(b)(c)(d)(e)(f)(g)(h)(i)\\9"}) {
		std::string reason;
		EXPECT_EQ(Pattern::compile(text, &reason), nullptr) << text;
		EXPECT_NE(reason.find("back-references"), std::string::npos) << reason;
	}
	// A backslash and a digit inside a bracket expression are two members.
	for (const char *text : {"[\\1]", "[[:digit:]\\1]x"}) {
		std::string reason;
		EXPECT_NE(Pattern::compile(text, &reason), nullptr) << text << ": " << reason;
	}
}

// glibc's word ends have no linear-time equivalent in RE2; read as the
// plain < and > they would silently match nothing a user meant.
TEST(RatelimitPattern, RefusesWordEndsAndSaysWhat)
{
	for (const char *text : {"\\<error\\>", "\\<a", "a\\>"}) {
		std::string reason;
		EXPECT_EQ(Pattern::compile(text, &reason), nullptr) << text;
		EXPECT_NE(reason.find("\\b"), std::string::npos) << reason;
	}
	std::string reason;
	EXPECT_NE(Pattern::compile("[\\<]", &reason), nullptr) << reason;  // two members
}

// A counted repeat is its atom that many times over: past kMaxSize steps a
// match could take seconds a line, so the expression is refused, alone or
// as several --exempt together.
TEST(RatelimitPattern, RefusesWhatWouldMatchSlowly)
{
	const std::string twenty_repeats = [] {
		std::string text;
		for (int i = 0; i < 20; ++i)
			text += ".{1000}";
		return text + "x";
	}();
	for (const std::string &text :
	     {std::string("([a-z]{1,1000})="), std::string("(.{1,1000})ERROR"),
	      std::string("x{1000}y"), std::string("x{251}"), twenty_repeats}) {
		std::string reason;
		EXPECT_EQ(Pattern::compile(text.c_str(), &reason), nullptr) << text;
		EXPECT_NE(reason.find("the expression is too large"), std::string::npos) << reason;
	}
	std::string reason;
	size_t bad = 0;
	EXPECT_NE(Pattern::compile("x{240}", &reason), nullptr) << reason;
	EXPECT_EQ(Pattern::compile_any({"x{120}", "y{120}", "z{120}"}, false, &reason, &bad),
	          nullptr);
	EXPECT_NE(reason.find("too large"), std::string::npos) << reason;
	// What logs are matched with stays far inside.
	for (const char *text :
	     {"^([0-9]{1,3}\\.){3}[0-9]{1,3}", "[0-9a-f]{64}",
	      "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}",
	      "(error|warning|critical|fatal|panic)", "[A-Za-z0-9+/]{40,}={0,2}$"})
		EXPECT_NE(Pattern::compile(text, &reason), nullptr) << text << ": " << reason;
}

// Perl's syntax is not POSIX's: what glibc refuses, the tool refuses; a
// class, collating element or equivalence class begun in a bracket
// expression must end there; and a brace that begins no count, which RE2
// would read as text, is refused as glibc refuses it.
TEST(RatelimitPattern, RefusesWhatPosixLacks)
{
	for (const char *text :
	     {"(?:a)", "(?i)a", "a(?=b)", "[[:]x]", "[[:a]",  "[a[:]b]", "[[.]x]",   "[[=]x]",
	      "[[:]]", "{",     "a{",     "a{x",    "a{1,2",  "a{,x}",   "a{}",      "a{x}",
	      "{1}",   "a|{1}", "({1})",  "^{1}",   "a{2,1}", "a{9,2}",  "a{11,10}", "a{ 1}"}) {
		regex_t regex;
		ASSERT_NE(regcomp(&regex, text, REG_EXTENDED), 0) << text;
		std::string reason;
		EXPECT_EQ(Pattern::compile(text, &reason), nullptr) << text;
	}
}

// A head cut from a longer line ends where the line does not: $ and \b do
// not match there, though they would at the end of the head alone.
TEST(RatelimitPattern, ACutHeadIsMatchedAsAHead)
{
	const std::string line =
	    "xxa"
	    "b";  // a head of 3 bytes, cut before the b
	for (const char *text : {"a$", "a\\b", "(a)$"}) {
		SCOPED_TRACE(text);
		const std::unique_ptr<Pattern> pattern = compiled(text);
		std::vector<std::string_view> found;
		EXPECT_TRUE(pattern->matches(line.data(), 3, false));
		EXPECT_FALSE(pattern->matches(line.data(), 3, true));
		EXPECT_FALSE(pattern->find(line.data(), 3, true, &found));
	}
	// Nor does a match reach past the cut; one within the head is found.
	const std::unique_ptr<Pattern> ab = compiled("ab"), xa = compiled("x(a)");
	EXPECT_FALSE(ab->matches(line.data(), 3, true));
	std::vector<std::string_view> found;
	EXPECT_TRUE(xa->matches(line.data(), 3, true));
	ASSERT_TRUE(xa->find(line.data(), 3, true, &found));
	EXPECT_EQ(found[1], "a");
}

}  // namespace
