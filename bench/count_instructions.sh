#!/bin/sh
# SPDX-License-Identifier: MIT
# Counts, under callgrind, the instructions each check executes per call on
# each path, the clock excluded (the driver's fixed clock is its own
# function, so a check's self cost leaves it out).
#   bench/count_instructions.sh [path/to/instruction_driver]
set -eu
driver=${1:-build/bench/bench/instruction_driver}
[ -x "$driver" ] || { echo "no driver at $driver (build the bench preset)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

calls=1000000
out=$(mktemp)
trap 'rm -f "$out"' EXIT

printf '%-26s %s\n' "path" "instructions per call"
for path in ratecheck_hold ratecheck_pass ratecheck_zero_stamp \
	ppsratecheck_hold ppsratecheck_pass ppsratecheck_saturated \
	ppsratecheck_no_limit ppsratecheck_new_window; do
	check=oxelns_${path%%_*}
	valgrind --tool=callgrind --callgrind-out-file="$out" "$driver" "$path" "$calls" \
		>/dev/null 2>&1
	self=$(callgrind_annotate --threshold=100 "$out" |
		awk -v fn="$check" '$0 ~ (":" fn "( |$)") { gsub(",", "", $1); print $1; exit }')
	printf '%-26s %s\n' "$path" "$(awk "BEGIN { printf \"%.1f\", $self / $calls }")"
done
