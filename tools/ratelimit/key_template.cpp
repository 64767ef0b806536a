// SPDX-License-Identifier: MIT
#include "key_template.h"

#include <algorithm>
#include <cstddef>

namespace ratelimit {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_word(char c)
{
	return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Each returns the length of its part at text[at], or 0; a part must not
// run on into a word.
bool ends_word(std::string_view text, size_t at) { return at == text.size() || !is_word(text[at]); }

size_t uuid_at(std::string_view text, size_t at)
{
	static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
	size_t p = at;
	for (size_t g = 0; g < 5; ++g) {
		if (g > 0) {
			if (p == text.size() || text[p] != '-')
				return 0;
			++p;
		}
		for (size_t i = 0; i < kGroups[g]; ++i, ++p)
			if (p == text.size() || !is_hex(text[p]))
				return 0;
	}
	return ends_word(text, p) ? p - at : 0;
}

size_t ipv6_at(std::string_view text, size_t at)
{
	size_t p = at, colons = 0, group = 0;
	bool digit = false, double_colon = false;
	for (; p < text.size(); ++p) {
		const char c = text[p];
		if (c == ':') {
			if (p > at && text[p - 1] == ':')
				double_colon = true;
			++colons;
			group = 0;
		} else if (is_hex(c) && group < 4) {
			digit = digit || is_digit(c);
			++group;
		} else {
			break;
		}
	}
	if (colons < 2 || !(digit || double_colon) || !ends_word(text, p))
		return 0;
	return p - at;
}

size_t hex_number_at(std::string_view text, size_t at)
{
	if (at + 2 >= text.size() || text[at] != '0' ||
	    (text[at + 1] != 'x' && text[at + 1] != 'X') || !is_hex(text[at + 2]))
		return 0;
	size_t p = at + 2;
	while (p < text.size() && is_hex(text[p]))
		++p;
	return ends_word(text, p) ? p - at : 0;
}

size_t hex_word_at(std::string_view text, size_t at)
{
	size_t p = at;
	bool digit = false;
	while (p < text.size() && is_hex(text[p])) {
		digit = digit || is_digit(text[p]);
		++p;
	}
	return p - at >= 8 && digit && ends_word(text, p) ? p - at : 0;
}

// A number: a sign, digits, and the separators of decimals, times, dates
// and IPv4 addresses, each between digits, with the T and the Z of an
// ISO 8601 time.
size_t number_at(std::string_view text, size_t at)
{
	size_t p = at;
	if (text[p] == '-' || text[p] == '+')
		++p;
	if (p == text.size() || !is_digit(text[p]))
		return 0;
	for (;;) {
		while (p < text.size() && is_digit(text[p]))
			++p;
		if (p + 1 < text.size() &&
		    (text[p] == '.' || text[p] == ':' || text[p] == '/' || text[p] == '-' ||
		     text[p] == 'T') &&
		    is_digit(text[p + 1]))
			++p;
		else
			break;
	}
	if (p < text.size() && text[p] == 'Z' && ends_word(text, p + 1))
		++p;
	return p - at;
}

}  // namespace

void key_template(std::string_view key, std::string *out)
{
	out->clear();
	out->reserve(key.size());
	for (size_t at = 0; at < key.size();) {
		// A part starts where no word goes on before it, through a '-' or a
		// '.' too: web-1, utf-8 and v1.2 are words.
		const bool joined =
		    at >= 2 && (key[at - 1] == '-' || key[at - 1] == '.') && is_word(key[at - 2]);
		if (at == 0 || (!is_word(key[at - 1]) && !joined)) {
			size_t part = 0;
			if (is_hex(key[at]))
				part = uuid_at(key, at);
			if (part == 0 && key[at] == '0')
				part = hex_number_at(key, at);
			// Of an address, a hexadecimal word and a number, the longest:
			// 12:30:00.5 is a time, 1766620800.25 a number.
			if (part == 0 && (is_hex(key[at]) || key[at] == ':'))
				part = std::max(ipv6_at(key, at), hex_word_at(key, at));
			if (is_digit(key[at]) || key[at] == '-' || key[at] == '+')
				part = std::max(part, number_at(key, at));
			if (part > 0) {
				*out += kPlaceholder;
				at += part;
				continue;
			}
		}
		// Inside a word: to its end, as it is.
		do {
			*out += key[at];
			++at;
		} while (at < key.size() && is_word(key[at]) && is_word(key[at - 1]));
	}
}

}  // namespace ratelimit
