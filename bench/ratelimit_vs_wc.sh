#!/bin/sh
# SPDX-License-Identifier: MIT
# Times ratelimit against wc -l on the same file of ten million short lines,
# best of five runs each, and prints the ratios.
#   bench/ratelimit_vs_wc.sh [path/to/ratelimit]
set -eu
tool=${1:-build/gcc-release/tools/ratelimit/ratelimit}
[ -x "$tool" ] || { echo "no ratelimit at $tool (build the gcc-release preset)" >&2; exit 1; }

input=$(mktemp)
trap 'rm -f "$input"' EXIT
seq -f 'event %.0f' 1 10000000 >"$input"

# Best wall time of five runs, in milliseconds.
best_ms() {
	best=
	for _ in 1 2 3 4 5; do
		start=$(date +%s%N)
		"$@" <"$input" >/dev/null 2>&1
		end=$(date +%s%N)
		ms=$(( (end - start) / 1000000 ))
		if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
	done
	echo "$best"
}

wc_ms=$(best_ms wc -l)
held_ms=$(best_ms "$tool" -n 1000 -q)
passed_ms=$(best_ms "$tool" -n 2147483647)
echo "input: $(wc -c <"$input") bytes, 10000000 lines"
printf '%-34s %6s ms\n' "wc -l" "$wc_ms"
printf '%-34s %6s ms  %s x wc -l\n' "ratelimit -n 1000 (most held)" "$held_ms" \
	"$(awk "BEGIN { printf \"%.2f\", $held_ms / $wc_ms }")"
printf '%-34s %6s ms  %s x wc -l\n' "ratelimit -n 2147483647 (all pass)" "$passed_ms" \
	"$(awk "BEGIN { printf \"%.2f\", $passed_ms / $wc_ms }")"
