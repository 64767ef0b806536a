#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless every long option in the tool's option table appears in its
# --help and in its manual page.
#   check_long_options.sh RATELIMIT CLI_SOURCE MANUAL_PAGE MANDOC
set -eu
tool=$1 source=$2 page=$3 mandoc=$4

# The names in the table: the lines of kLongOptions that start with {"name".
options=$(sed -n '/^const option kLongOptions/,/^};/s/^ *{"\([a-z-]*\)".*/\1/p' "$source")
[ -n "$options" ] || { echo "check_long_options: no options found in $source" >&2; exit 1; }
help=$("$tool" --help)
manual=$("$mandoc" -T ascii "$page" | sed 's/.\x08//g')
status=0
for name in $options; do
	printf '%s\n' "$help" | grep -q -- "--$name\\b" ||
		{ echo "check_long_options: --$name is not in --help" >&2; status=1; }
	printf '%s\n' "$manual" | grep -q -- "--$name\\b" ||
		{ echo "check_long_options: --$name is not in $(basename "$page")" >&2; status=1; }
done
[ "$status" -eq 0 ] && echo "check_long_options: $(echo $options | wc -w) long options, each in --help and the manual"
exit "$status"
