#!/bin/sh
# SPDX-License-Identifier: MIT
# Times ratelimit against wc -l on ten million short lines, best of five
# runs each, unkeyed, keyed by 1,000 and by 1,000,000 keys, and with an
# exemption; then measures peak resident memory with 1,000,000 keys live
# at once and with 3,000,000 keys under the default cap.
#   bench/ratelimit_vs_wc.sh [path/to/ratelimit]
set -eu
tool=${1:-build/gcc-release/tools/ratelimit/ratelimit}
[ -x "$tool" ] || { echo "no ratelimit at $tool (build the gcc-release preset)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is missing (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seq -f 'event %.0f' 1 10000000 >"$work/plain"
awk 'BEGIN { for (i = 0; i < 10000000; i++) printf "k%d event %d\n", i % 1000, i }' >"$work/k1000"
awk 'BEGIN { for (i = 0; i < 10000000; i++) printf "k%07d event %d\n", i % 1000000, i }' >"$work/k1m"

# Best wall time of five runs, in milliseconds: best_ms INPUT COMMAND...
best_ms() {
	input=$1
	shift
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

wc_ms=$(best_ms "$work/plain" wc -l)
row() {
	label=$1 ms=$2
	printf '%-46s %6s ms  %5s x wc -l\n' "$label" "$ms" "$(awk "BEGIN { printf \"%.2f\", $ms / $wc_ms }")"
}
echo "input: $(wc -c <"$work/plain") bytes, 10000000 lines"
printf '%-46s %6s ms\n' "wc -l" "$wc_ms"
held=$(best_ms "$work/plain" "$tool" -n 1000 -q)
row "ratelimit -n 1000 -q (most held)" "$held"
row "ratelimit -n 2147483647 (all pass)" "$(best_ms "$work/plain" "$tool" -n 2147483647)"
keyed=$(best_ms "$work/k1000" "$tool" -n 1000 -q -k 1)
row "ratelimit -n 1000 -q -k 1, 1,000 keys" "$keyed"
row "ratelimit -n 1000 -q -k 1, 1,000,000 keys" "$(best_ms "$work/k1m" "$tool" -n 1000 -q -k 1)"
row "ratelimit -n 1000 -q --exempt='^ERROR'" "$(best_ms "$work/plain" "$tool" -n 1000 -q --exempt='^ERROR')"
echo "keyed (1,000 keys) / unkeyed: $(awk "BEGIN { printf \"%.2f\", $keyed / $held }")"

# Peak resident memory, in KiB: peak_kib INPUT COMMAND...
peak_kib() {
	input=$1
	shift
	/usr/bin/time -f %M "$@" <"$input" 2>&1 >/dev/null | tail -n 1
}
head -n 1000000 "$work/k1m" >"$work/k1m-once"
plain=$(peak_kib "$work/k1m-once" "$tool" -n 1000 -q)
live=$(peak_kib "$work/k1m-once" "$tool" -n 1000 -q -k 1 --max-keys=1000000)
echo "1,000,000 8-byte keys live: $live KiB against $plain KiB unkeyed," \
	"$(( (live - plain) * 1024 / 1000000 )) bytes per key"
awk 'BEGIN { for (i = 0; i < 3000000; i++) printf "k%07d x\n", i }' >"$work/k3m"
capped=$(peak_kib "$work/k3m" "$tool" -n 1000 -q -k 1)
plain3=$(peak_kib "$work/k3m" "$tool" -n 1000 -q)
echo "3,000,000 keys under the default cap: $capped KiB against $plain3 KiB unkeyed," \
	"$(( (capped - plain3) / 1024 )) MiB more"
