// SPDX-License-Identifier: MIT
#include "key_template.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace ratelimit {

namespace {

// The classes of a byte, looked up: the scan asks for each byte several times.
enum : unsigned char { kDigit = 1, kHex = 2, kWord = 4 };
constexpr std::array<unsigned char, 256> kClasses = [] {
	std::array<unsigned char, 256> classes{};
	for (int c = 0; c < 256; ++c) {
		const bool digit = c >= '0' && c <= '9';
		const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
		const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
		classes[static_cast<size_t>(c)] =
		    static_cast<unsigned char>((digit ? kDigit : 0) | (hex ? kHex : 0) |
		                               (digit || letter || c == '_' ? kWord : 0));
	}
	return classes;
}();

bool has(char c, unsigned char of) { return (kClasses[static_cast<unsigned char>(c)] & of) != 0; }
bool is_digit(char c) { return has(c, kDigit); }
bool is_hex(char c) { return has(c, kHex); }
bool is_word(char c) { return has(c, kWord); }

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

// A dotted quad of decimal octets at text[at], as an IPv6 address may end:
// its end, or 0.
size_t ipv4_end(std::string_view text, size_t at)
{
	size_t p = at;
	for (int octet = 0; octet < 4; ++octet) {
		if (octet > 0) {
			if (p == text.size() || text[p] != '.')
				return 0;
			++p;
		}
		const size_t start = p;
		while (p < text.size() && p - start < 3 && is_digit(text[p]))
			++p;
		if (p == start)
			return 0;
	}
	return p;
}

// *scanned is where the scan stopped, whether or not it found an address:
// a scan from any later group of the same run stops there too, with fewer
// of what makes an address, so the caller need not scan it again.
size_t ipv6_at(std::string_view text, size_t at, size_t *scanned)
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
	*scanned = p;
	// An IPv4 address as the last part: ::ffff:10.0.0.1.
	if (colons >= 2 && p < text.size() && text[p] == '.' && group > 0) {
		const size_t quad = ipv4_end(text, p - group);
		if (quad != 0) {
			p = quad;
			digit = true;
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

// A run of 8 or more hexadecimal digits starts at `at`, as the caller saw.
size_t hex_word_at(std::string_view text, size_t at)
{
	size_t p = at;
	bool digit = false;
	while (p < text.size() && is_hex(text[p])) {
		digit = digit || is_digit(text[p]);
		++p;
	}
	return digit && ends_word(text, p) ? p - at : 0;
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
	// A part becomes one byte and the rest stays: never longer than the key.
	out->resize(key.size());
	char *const begin = out->data();
	char *write = begin;
	size_t no_address_before = 0;  // a scan for an address from here found none
	for (size_t at = 0; at < key.size();) {
		// A part starts where no word goes on before it, through a '-' or a
		// '.' too: web-1, utf-8 and v1.2 are words.
		const bool starts =
		    at == 0 || (!is_word(key[at - 1]) &&
		                !(at >= 2 && (key[at - 1] == '-' || key[at - 1] == '.') &&
		                  is_word(key[at - 2])));
		if (starts &&
		    (is_hex(key[at]) || key[at] == ':' || key[at] == '-' || key[at] == '+')) {
			// The hexadecimal run here, and what ends it, tell which parts
			// can be: a word of other letters is none of them.
			size_t run = at;
			while (run < key.size() && is_hex(key[run]))
				++run;
			const char after = run < key.size() ? key[run] : ' ';
			size_t part = 0;
			if (after == '-' && run - at == 8)
				part = uuid_at(key, at);
			if (part == 0 && key[at] == '0')
				part = hex_number_at(key, at);
			// Of an address, a hexadecimal word and a number, the longest:
			// 12:30:00.5 is a time, 1766620800.25 a number.
			if (part == 0 && after == ':' && run - at <= 4 && at >= no_address_before) {
				size_t scanned;
				part = ipv6_at(key, at, &scanned);
				if (part == 0)
					no_address_before = scanned;
			}
			if (part == 0 && run - at >= 8 && !is_word(after))
				part = hex_word_at(key, at);
			if (is_digit(key[at]) || key[at] == '-' || key[at] == '+')
				part = std::max(part, number_at(key, at));
			if (part > 0) {
				*write++ = kPlaceholder;
				at += part;
				continue;
			}
		}
		// Inside a word: to its end, as it is; else the one byte.
		size_t end = at + 1;
		if (is_word(key[at]))
			while (end < key.size() && is_word(key[end]))
				++end;
		for (; at < end; ++at)
			*write++ = key[at];
	}
	out->resize(static_cast<size_t>(write - begin));
}

}  // namespace ratelimit
