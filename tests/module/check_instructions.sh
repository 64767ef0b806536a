#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails when the disassembly of FILE has an instruction that matches the
# extended regular expression FORBIDDEN: a kernel saves no floating-point or
# vector state around its own code, so its code must not touch it.
#   check_instructions.sh OBJDUMP FORBIDDEN FILE
set -eu
objdump=$1 forbidden=$2 file=$3
# Instruction lines only, with the address column taken off.
listing=$("$objdump" -d --no-show-raw-insn "$file" |
	sed -n 's/^ *[0-9a-f][0-9a-f]*:[[:space:]]*//p')
[ -n "$listing" ] || { echo "check_instructions: no code in $file" >&2; exit 1; }
if hits=$(printf '%s\n' "$listing" | grep -E "$forbidden"); then
	echo "check_instructions: $file uses floating-point or vector state:" >&2
	printf '%s\n' "$hits" >&2
	exit 1
fi
echo "check_instructions: $(printf '%s\n' "$listing" | wc -l) instructions, none forbidden"
