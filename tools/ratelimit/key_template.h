// SPDX-License-Identifier: MIT
// A key as a message template: its variable parts each made one '#', so
// that lines that differ only in numbers, addresses and ids share a key.
#pragma once

#include <string>
#include <string_view>

namespace ratelimit {

constexpr char kPlaceholder = '#';

// Writes key into *out with each of these replaced by kPlaceholder, in one
// pass and left to right:
//  - a UUID (8-4-4-4-12 hexadecimal digits), or else a 0x number;
//  - else the longest of an IPv6 address (hexadecimal groups and at least
//    two colons, with a digit or a "::"), a hexadecimal word of 8 digits or
//    more with a decimal digit in it, and a number: digits, a sign before
//    them, and the '.', ':', '/', '-' and 'T' of decimals, times, dates and
//    IPv4 addresses between them, and a 'Z' after.
// A part that a letter, a digit or '_' comes right before, or one of them
// and a '-' or a '.', is part of a word and stays (eth0, sha256, x86_64,
// web-1, utf-8, v1.2); a number that runs on into
// letters loses only its digits (3ms is #ms); a hexadecimal word or an
// address that runs on into other letters stays.
void key_template(std::string_view key, std::string *out);

}  // namespace ratelimit
