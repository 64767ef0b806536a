// SPDX-License-Identifier: MIT
#include "pattern.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ratelimit {

namespace {

// POSIX ERE as glibc's regcomp takes it, in a linear-time engine: the
// leftmost-longest match, bytes as themselves, . and [^x] matching any
// byte, ^ and $ at the ends of the head only, and the escapes \w \W \s \S
// \b \B.
re2::RE2::Options posix_options(bool ignore_case)
{
	re2::RE2::Options options;
	options.set_case_sensitive(!ignore_case);
	options.set_posix_syntax(true);
	options.set_longest_match(true);
	options.set_encoding(re2::RE2::Options::EncodingLatin1);
	options.set_dot_nl(true);
	options.set_one_line(true);
	options.set_perl_classes(true);
	options.set_word_boundary(true);
	options.set_log_errors(false);
	return options;
}

// Whether the character before at, in text, is unescaped.
bool unescaped_before(const char *text, const char *at)
{
	size_t backslashes = 0;
	for (const char *p = at - 1; p > text && p[-1] == '\\'; --p)
		++backslashes;
	return backslashes % 2 == 0;
}

// A count's number without its leading zeros, which RE2 reads as text.
std::string_view number(const char *begin, const char *end)
{
	while (end - begin > 1 && *begin == '0')
		++begin;
	return begin == end ? "0" : std::string_view(begin, static_cast<size_t>(end - begin));
}

// The count that begins at brace, in text, appended to out as RE2 reads it,
// and the brace that ends it in *close; or why glibc refuses it (where RE2
// would take it for text).
const char *translate_count(const char *text, const char *brace, std::string *out,
                            const char **close)
{
	if (brace == text ||
	    (std::strchr("(|^", brace[-1]) != nullptr && unescaped_before(text, brace)))
		return "a count { must follow what it repeats";
	const char *const end = std::strchr(brace, '}');
	if (end == nullptr)
		return "a count { without its }";
	const auto digits_end = [end](const char *p) {
		while (p < end && *p >= '0' && *p <= '9')
			++p;
		return p;
	};
	const char *const low = brace + 1, *const low_end = digits_end(low);
	const bool comma = low_end < end && *low_end == ',';
	const char *const high = low_end + comma, *const high_end = digits_end(high);
	if (high_end != end || (!comma && low_end == low))
		return "a count holds only digits and a comma: {2}, {2,}, {,3} or {2,3}";
	if (low_end > low && high_end > high &&
	    std::strtoul(low, nullptr, 10) > std::strtoul(high, nullptr, 10))
		return "a count {m,n} with m above n";
	// glibc's {,n} is {0,n}.
	*out += '{';
	*out += number(low, low_end);
	if (comma) {
		*out += ',';
		if (high_end > high)
			*out += number(high, high_end);
	}
	*out += '}';
	*close = end;
	return nullptr;
}

// The pattern in RE2's syntax, or why it has none.  The same but for what
// the two read differently: a backslash in a bracket expression (a member
// in POSIX, an escape in RE2), a one-character collating element or
// equivalence class ([.a.], [=a=]: the character itself in the C locale,
// unknown to RE2), counts (glibc's {,n} is {0,n} and takes leading zeros,
// where RE2 reads text; a brace that begins no count glibc refuses), \s and \S
// (glibc's take the vertical tab), \` and \' (the ends), and a backslash
// before a letter or digit that glibc gives no meaning (the letter itself,
// where RE2 reads \n or \x41).  Back-references, \< and \>, and longer
// collating elements have no translation.
std::string to_re2(const char *text, std::string *out)
{
	out->clear();
	const char *members = nullptr;  // where the open bracket expression's members start
	for (const char *p = text; *p != '\0'; ++p) {
		if (members != nullptr) {
			if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=')) {
				const char close[] = {p[1], ']', '\0'};
				const char *end = std::strstr(p + 2, close);
				if (end != nullptr && p[1] == ':') {
					// A class, whole.
					out->append(p, static_cast<size_t>(end + 2 - p));
					p = end + 1;
					continue;
				}
				if (end == nullptr)
					return std::string("[") + p[1] + " without its " + close +
					       " in a bracket expression";
				if (end != nullptr) {
					if (end != p + 3)
						return "collating elements of more than one character are not supported";
					const unsigned char c = static_cast<unsigned char>(p[2]);
					// A letter or digit escaped would be a class.
					if (!std::isalnum(c))
						*out += '\\';
					*out += p[2];
					p = end + 1;
					continue;
				}
			} else if (*p == '\\') {
				*out += "\\\\";
				continue;
			} else if (*p == ']' && p != members) {
				members = nullptr;  // a ']' first among the members is one of them
			}
		} else if (*p == '[') {
			members = p[1] == '^' ? p + 2 : p + 1;
		} else if (*p == '{') {
			const char *why = translate_count(text, p, out, &p);
			if (why != nullptr)
				return why;
			continue;
		} else if (*p == '\\' && p[1] != '\0') {
			const char c = *++p;
			if (c >= '1' && c <= '9')
				return "back-references are not supported: no engine matches them in time "
				       "linear in the line";
			if (c == '<' || c == '>')
				return "\\< and \\> are not supported: write \\b";
			if (c == '`' || c == '\'') {
				// The ends of the head, as ^ and $ are.
				*out += c == '`' ? '^' : '$';
			} else if (c == 's' || c == 'S') {
				// With the vertical tab, as glibc's.
				*out += c == 's' ? "[[:space:]]" : "[^[:space:]]";
			} else {
				// glibc reads \n, \t, \x41 as the letters; RE2 takes no
				// other punctuation escaped.
				if (std::strchr("wWbBdD\\.+*?()|[]{}^$", c) != nullptr)
					*out += '\\';
				*out += c;
			}
			continue;
		}
		*out += *p;
	}
	return "";
}

}  // namespace

Pattern::Pattern(const std::string &text, bool ignore_case)
    : regex_(text, posix_options(ignore_case))
{
}

std::unique_ptr<Pattern> Pattern::compile_translated(const std::string &text, std::string *error,
                                                     bool ignore_case)
{
	std::unique_ptr<Pattern> pattern(new Pattern(text, ignore_case));
	if (!pattern->regex_.ok()) {
		*error = pattern->regex_.error();
		return nullptr;
	}
	if (pattern->regex_.ProgramSize() > kMaxSize) {
		*error = "the expression is too large (" +
		         std::to_string(pattern->regex_.ProgramSize()) + " steps; at most " +
		         std::to_string(kMaxSize) + ")";
		return nullptr;
	}
	return pattern;
}

// Alternatives of plain characters, each perhaps after a ^: "ERROR",
// "^ERROR", "error|fail".
bool Pattern::literals_of(const char *text, std::vector<Literal> *literals)
{
	literals->clear();
	Literal piece{"", *text == '^'};
	for (const char *p = text + piece.at_start;; ++p) {
		if (*p == '\0' || *p == '|') {
			literals->push_back(piece);
			if (*p == '\0')
				return true;
			piece = {"", p[1] == '^'};
			p += piece.at_start;
		} else if (std::strchr(".[]()*+?{}\\^$", *p) != nullptr) {
			return false;
		} else {
			piece.text += *p;
		}
	}
}

std::unique_ptr<Pattern> Pattern::compile(const char *text, std::string *error, bool ignore_case)
{
	std::string translated;
	*error = to_re2(text, &translated);
	if (!error->empty())
		return nullptr;
	std::unique_ptr<Pattern> pattern = compile_translated(translated, error, ignore_case);
	std::vector<Literal> literals;
	if (pattern != nullptr && !ignore_case && literals_of(text, &literals))
		pattern->set_literals(std::move(literals));
	return pattern;
}

// Each text alone first, so that an error names the one at fault; then all
// of them as alternatives of one expression, each in a group of its own.
std::unique_ptr<Pattern> Pattern::compile_any(const std::vector<std::string> &texts,
                                              bool ignore_case, std::string *error, size_t *bad)
{
	if (texts.size() == 1) {
		*bad = 0;
		return compile(texts[0].c_str(), error, ignore_case);
	}
	std::string any, translated;
	std::vector<Literal> literals;
	bool all_literal = !ignore_case;
	for (size_t i = 0; i < texts.size(); ++i) {
		*bad = i;
		const std::unique_ptr<Pattern> alone =
		    compile(texts[i].c_str(), error, ignore_case);
		if (alone == nullptr)
			return nullptr;
		all_literal = all_literal && !alone->literals_.empty();
		literals.insert(literals.end(), alone->literals_.begin(), alone->literals_.end());
		to_re2(texts[i].c_str(), &translated);
		any += (i == 0 ? "(" : "|(") + translated + ")";
	}
	std::unique_ptr<Pattern> pattern = compile_translated(any, error, ignore_case);
	if (pattern != nullptr && all_literal)
		pattern->set_literals(std::move(literals));
	return pattern;
}

void Pattern::set_literals(std::vector<Literal> literals)
{
	literals_ = std::move(literals);
	for (const Literal &literal : literals_) {
		if (literal.text.empty())
			matches_all_ = true;
		else if (!literal.at_start)
			starts_[static_cast<unsigned char>(literal.text[0])] = true;
		if (!literal.at_start)
			floating_.push_back(literal.text);
	}
	// Their first two bytes are looked for sixteen places at a time when
	// there are few of them and each has two.
	pairs_ = floating_.size() <= kMaxPairs;
	for (const std::string &t : floating_)
		pairs_ = pairs_ && t.size() >= 2;
}

// Whether a floating literal starts at `at`.
bool Pattern::literal_at(const char *head, size_t size, size_t at) const
{
	for (const std::string &t : floating_)
		if (size - at >= t.size() && std::memcmp(head + at, t.data(), t.size()) == 0)
			return true;
	return false;
}

// Alternatives of literals: those after a ^ compared at the start, the
// rest looked for in one pass, where a byte that starts one of them is
// rare, and compared there.
bool Pattern::matches_literals(const char *head, size_t size, size_t readable) const
{
	if (matches_all_)
		return true;
	for (const Literal &literal : literals_) {
		const std::string &t = literal.text;
		if (literal.at_start && size >= t.size() &&
		    std::memcmp(head, t.data(), t.size()) == 0)
			return true;
	}
	size_t at = 0;
#ifdef __SSE2__
	if (pairs_) {
		// Bit i: a literal's first two bytes at at + i.
		for (; at < size && at + 17 <= readable; at += 16) {
			const __m128i here =
			    _mm_loadu_si128(reinterpret_cast<const __m128i *>(head + at));
			const __m128i next =
			    _mm_loadu_si128(reinterpret_cast<const __m128i *>(head + at + 1));
			__m128i hits = _mm_setzero_si128();
			for (const std::string &t : floating_)
				hits = _mm_or_si128(
				    hits, _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(t[0])),
				                        _mm_cmpeq_epi8(next, _mm_set1_epi8(t[1]))));
			uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(hits));
			if (size - at < 16)
				mask &= (1u << (size - at)) - 1;
			for (; mask != 0; mask &= mask - 1)
				if (literal_at(head, size,
				               at + static_cast<size_t>(__builtin_ctz(mask))))
					return true;
		}
	}
#endif
	for (; at < size; ++at)
		if (starts_[static_cast<unsigned char>(head[at])] && literal_at(head, size, at))
			return true;
	return false;
}

bool Pattern::matches(const char *head, size_t size, bool cut, size_t readable) const
{
	if (!literals_.empty())
		return matches_literals(head, size, readable);
	// The byte past a cut is context only: $ and \b see that the line goes on.
	const re2::StringPiece text(head, size + (cut ? 1 : 0));
	return regex_.Match(text, 0, size, re2::RE2::UNANCHORED, nullptr, 0);
}

bool Pattern::find(const char *head, size_t size, bool cut,
                   std::vector<std::string_view> *found) const
{
	const re2::StringPiece text(head, size + (cut ? 1 : 0));
	pieces_.resize(1 + static_cast<size_t>(groups()));
	if (!regex_.Match(text, 0, size, re2::RE2::UNANCHORED, pieces_.data(),
	                  static_cast<int>(pieces_.size())))
		return false;
	found->clear();
	for (const re2::StringPiece &piece : pieces_)
		found->emplace_back(piece.data() != nullptr ? piece.data() : head, piece.size());
	return true;
}

}  // namespace ratelimit
