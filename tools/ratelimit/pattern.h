// SPDX-License-Identifier: MIT
// A POSIX extended regular expression, compiled once and matched in time
// linear in the line (RE2, leftmost-longest, bytes as Latin-1), against the
// head of a line: for exemptions and for keys.
#pragma once

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ratelimit {

class Pattern {
public:
	// The largest compiled program accepted, in RE2's steps.  A match costs
	// at most time proportional to the head's length times this, whatever
	// the line; a larger program makes the worst line slow, and one of
	// counted repeats outgrows the DFA's memory and falls back to the far
	// slower NFA on every line.
	static constexpr int kMaxSize = 250;

	// The compiled pattern, or nullptr with the reason in *error.
	static std::unique_ptr<Pattern> compile(const char *text, std::string *error,
	                                        bool ignore_case = false);
	// One pattern that matches where any of texts does, as grep -e combines
	// them; nullptr with the reason and the index of the first bad text.
	static std::unique_ptr<Pattern> compile_any(const std::vector<std::string> &texts,
	                                            bool ignore_case, std::string *error,
	                                            size_t *bad);

	// Whether the pattern matches anywhere in the head.  cut says the line
	// goes on past the head, whose next byte, head[size], can be read: $
	// does not match at the cut, as it would not in the whole line.  The
	// head and what follows it hold readable bytes, which a literal may load
	// sixteen at a time (0: only the head's).
	bool matches(const char *head, size_t size, bool cut, size_t readable = 0) const;
	// The leftmost-longest match, [0], and what each group matched, [1] to
	// [groups()] (empty when it took no part); false when nothing matches.
	bool find(const char *head, size_t size, bool cut,
	          std::vector<std::string_view> *found) const;
	int groups() const { return regex_.NumberOfCapturingGroups(); }

private:
	Pattern(const std::string &text, bool ignore_case);
	static std::unique_ptr<Pattern> compile_translated(const std::string &text,
	                                                   std::string *error, bool ignore_case);

	// A piece of text that a line must hold, or start with.
	struct Literal {
		std::string text;
		bool at_start;
	};
	static bool literals_of(const char *text, std::vector<Literal> *literals);
	void set_literals(std::vector<Literal> literals);
	bool matches_literals(const char *head, size_t size, size_t readable) const;
	bool literal_at(const char *head, size_t size, size_t at) const;
	static constexpr size_t kMaxPairs = 8;

	re2::RE2 regex_;
	// When the pattern is a literal or several, ^ before some, matches()
	// compares bytes instead of running the engine; empty otherwise.
	std::vector<Literal> literals_;
	bool matches_all_ = false;           // one of them is empty
	std::array<bool, 256> starts_ = {};  // the first bytes of those not after a ^
	std::vector<std::string> floating_;  // those not after a ^
	bool pairs_ = false;                 // each of them has two bytes, and they are few
	mutable std::vector<re2::StringPiece> pieces_;  // find()'s room, kept between calls
};

}  // namespace ratelimit
