// SPDX-License-Identifier: MIT
// Keys as message templates: each class of variable part and its edges,
// and what stays as it is.
#include "key_template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The key from a buffer of exactly its bytes, so that a sanitized build
// sees any read past its end.
std::string templated(const std::string &key)
{
	const std::unique_ptr<char[]> exact(new char[key.size()]);
	std::memcpy(exact.get(), key.data(), key.size());
	std::string out;
	ratelimit::key_template(std::string_view(exact.get(), key.size()), &out);
	return out;
}

TEST(RatelimitKeyTemplate, EachVariablePartIsOnePlaceholder)
{
	const struct {
		const char *key, *expected;
	} cases[] = {
	    {"eth0: link is flapping (message 3915804)", "eth0: link is flapping (message #)"},
	    // Numbers, signed and with the separators of decimals, times, dates and
	    // IPv4 addresses, a port among them.
	    {"-5 +7 3.14 1/2 10:20:30 2026-12-22", "# # # # # #"},
	    {"from 10.0.0.1:5353 at 2026-12-22T02:04:21.5Z", "from # at #"},
	    {"[1766620800.1234] 12:30:00.5", "[#] #"},
	    {"version 1.2. done", "version #. done"},
	    {"3ms x -1 a .5", "#ms x # a .#"},
	    // IPv6: hexadecimal groups and two colons or more, with a digit or ::.
	    {"fe80::1 2001:db8::ff00:42:8329 ::1 ::", "# # # #"},
	    {"a:b:c dead:beef:cafe", "a:b:c dead:beef:cafe"},
	    {"a:1 f:2", "a:# f:#"},  // one colon: no address
	    // An IPv4 address as the last part, as dual-stack servers log them.
	    {"from ::ffff:10.0.0.1 port 5 and ::ffff:192.168.100.254:443", "from # port # and #:#"},
	    {"2001:db8::192.0.2.33 ::10.0.0.1", "# #"},
	    // UUIDs, 0x numbers, and hexadecimal words of 8 or more with a digit.
	    {"id 123e4567-e89b-12d3-a456-426614174000 ID 123E4567-E89B-12D3-A456-426614174000",
	     "id # ID #"},
	    {"0xdeadBEEF 0x1 0x 0xg", "# # #x #xg"},  // a number running on into letters
	    {"at 0x1f", "at #"},                      // at the key's end
	    // A UUID that runs on into a letter is none: its first group is a
	    // hexadecimal word.
	    {"id 123e4567-e89b-12d3-a456-426614174000g", "id #-e89b-12d3-a456-426614174000g"},
	    // One cut short, at the key's end, by a blank or inside a group: the
	    // same.
	    {"id 123e4567-e89b", "id #-e89b"},
	    {"id 123e4567-e89b x", "id #-e89b x"},
	    {"id 123e4567-e8", "id #-e8"},
	    {"id 123e4567-e8 x", "id #-e8 x"},
	    {"0a1f 0123", "#a1f #"},  // no x: a decimal number
	    {"deadbeef12 cafe1234 cafe123 deadbeefcafe 12345678abc", "# # cafe123 deadbeefcafe #"},
	    // Words with digits in them stay.
	    {"eth0 sha256 x86_64 v2 wlan0 web-1 utf-8 v1.2.3",
	     "eth0 sha256 x86_64 v2 wlan0 web-1 utf-8 v1.2.3"},
	    // Keys that are nothing but placeholders, an empty key, and bytes that
	    // are not UTF-8, which stay as they are.
	    {"1 2 3", "# # #"},
	    {"", ""},
	    {"\xff\xfe 12 \xc3", "\xff\xfe # \xc3"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(templated(c.key), c.expected) << c.key;
}

// A head of 64 KiB of digits, and of separators between digits, is one
// placeholder, found in one pass.
TEST(RatelimitKeyTemplate, AHeadOfDigitsIsOnePlaceholder)
{
	EXPECT_EQ(templated(std::string(65536, '7')), "#");
	std::string dotted;
	while (dotted.size() < 65536)
		dotted += "1.";
	EXPECT_EQ(templated(dotted), "#.");
	EXPECT_EQ(templated(std::string(65536, ':')), "#");
}

// Runs of hexadecimal groups joined by single colons, which no address is,
// stay as they are, scanned once and not again from each group: the
// benchmark's template row on such heads is linear.
TEST(RatelimitKeyTemplate, GroupsThatAreNoAddressStay)
{
	std::string groups;
	while (groups.size() < 65536)
		groups += "a:";
	// Compared as a whole, not printed: 64 KiB.
	EXPECT_TRUE(templated(groups) == groups);
	EXPECT_TRUE(templated(groups + "1x") == groups + "#x");
	EXPECT_TRUE(templated(groups + ":1") == "#");
	EXPECT_EQ(templated("a:b:c x a:b:1"), "a:b:c x #");
	EXPECT_EQ(templated("a:b:c:d:e 1:b"), "a:b:c:d:e #:b");
}

}  // namespace
