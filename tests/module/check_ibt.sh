#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless every global function of FILE starts with endbr64 and FILE
# carries the IBT property note, so linking it keeps indirect branch
# tracking on.
#   check_ibt.sh OBJDUMP READELF FILE
set -eu
objdump=$1 readelf=$2 file=$3
if ! "$readelf" -n "$file" | grep -q 'x86 feature:.*IBT'; then
	echo "check_ibt: $file has no IBT property note" >&2
	exit 1
fi
# The first instruction after each global function's label.
entries=$("$objdump" -d --no-show-raw-insn "$file" |
	awk '/^[0-9a-f]+ <oxelns_[a-z]+>:$/ { name = $2; next }
	     name != "" && /:/ { print name, $2; name = "" }')
[ -n "$entries" ] || { echo "check_ibt: no entry point in $file" >&2; exit 1; }
if printf '%s\n' "$entries" | grep -v ' endbr64$' >&2; then
	echo "check_ibt: the entry points above do not start with endbr64" >&2
	exit 1
fi
echo "check_ibt: $(printf '%s\n' "$entries" | wc -l) entry points start with endbr64"
