#!/bin/sh
# SPDX-License-Identifier: MIT
# Times ratelimit against wc -l on ten million lines, each row the median of
# seven runs interleaved with wc -l on the same input: unkeyed, into a
# pipe, 40-byte lines, keyed by 1,000 and 1,000,000 keys, all live, keys of
# 64 KiB, exemptions and a key pattern; then ten million JSON journal lines
# keyed by a member, on the clock and on their own time; then syslog lines
# keyed by their template; then times read from a field, RFC 3339 and Unix
# seconds; then the time per line of patterns that backtracking
# engines take quadratic or exponential time on, over lines of 64 KiB; then peak
# resident memory with 1,000,000 keys live at once, with 3,000,000 keys
# under the default cap, and with 20,000 keys of 64 KiB live.  Beside each
# time, where valgrind is installed, the instructions a line that callgrind
# counts over the input's first 1,000,000 lines, less those of a run on no
# input (the start and the end): a figure that a noisy machine does not move.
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
awk 'BEGIN { for (i = 0; i < 10000000; i++) printf "%-39s\n", "event " i }' >"$work/w40"
awk 'BEGIN { s = "k"; while (length(s) < 65536) s = s s; s = substr(s, 9)
	for (i = 0; i < 2000; i++) printf "%08d%s\n", i % 100, s }' >"$work/k64k"

# Milliseconds of one run: ms INPUT COMMAND...
ms() {
	input=$1
	shift
	start=$(date +%s%N)
	"$@" <"$input" >/dev/null 2>&1
	end=$(date +%s%N)
	echo $(( (end - start) / 1000000 ))
}
median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Instructions a line under callgrind, over the first 1,000,000 lines of the
# input, less a run on no input; "-" without valgrind.
#   per_line_instructions INPUT COMMAND...
counted() {
	valgrind --tool=callgrind --callgrind-out-file="$work/callgrind" "$@" >/dev/null 2>&1 || true
	awk '/^summary:/ { print $2 }' "$work/callgrind"
	rm -f "$work/callgrind"
}
per_line_instructions() {
	input=$1
	shift
	command -v valgrind >/dev/null || { echo -; return; }
	head -n 1000000 "$input" >"$work/sample"
	lines=$(wc -l <"$work/sample")
	all=$(counted "$@" <"$work/sample") none=$(counted "$@" </dev/null)
	awk "BEGIN { printf \"%.0f\", ($all - $none) / ($lines > 0 ? $lines : 1) }"
	rm -f "$work/sample"
}

# One row: the median of seven runs of the command and of wc -l on the same
# input, the two interleaved, and their ratio.  row LABEL INPUT COMMAND...
row() {
	label=$1 input=$2
	shift 2
	tool_runs= wc_runs=
	for _ in 1 2 3 4 5 6 7; do
		wc_runs="$wc_runs $(ms "$input" wc -l)"
		tool_runs="$tool_runs $(ms "$input" "$@")"
	done
	t=$(echo $tool_runs | median) w=$(echo $wc_runs | median)
	case $1 in
	into_*) ir=- ;;
	*) ir=$(per_line_instructions "$input" "$@") ;;
	esac
	printf '%-58s %6s ms  %6s x wc -l (%s ms)  %5s instructions a line\n' "$label" "$t" \
		"$(awk "BEGIN { printf \"%.2f\", $t / ($w > 0 ? $w : 1) }")" "$w" "$ir"
	last_ms=$t
}
into_cat() { "$@" | cat; }

echo "ten million lines; medians of 7 runs, each against wc -l on its own input"
row "ratelimit -n 1000 -q (most held)" "$work/plain" "$tool" -n 1000 -q
held=$last_ms
row "ratelimit -n 60000/1min -q (windows of a minute)" "$work/plain" "$tool" -n 60000/1min -q
row "ratelimit -n 2147483647 (all pass)" "$work/plain" "$tool" -n 2147483647
row "ratelimit -n 2147483647 | cat (into a pipe)" "$work/plain" into_cat "$tool" -n 2147483647
row "ratelimit -n 1000 -q, 40-byte lines" "$work/w40" "$tool" -n 1000 -q
row "ratelimit -n 1000 -q -k 1, 1,000 keys" "$work/k1000" "$tool" -n 1000 -q -k 1
keyed=$last_ms
row "... --limit='^k1=5/1min', 111 of the 1,000 keys in a class" "$work/k1000" \
	"$tool" -n 1000 -q -k 1 --limit='^k1=5/1min'
row "... --inline-reports, reports among the lines" "$work/k1000" \
	"$tool" -n 500 -k 1 --inline-reports
row "... --wait, under a limit no line waits for" "$work/k1000" "$tool" -n 1000000 -q -k 1 --wait
row "ratelimit -n 1000 -q -k 1, 1,000,000 keys" "$work/k1m" "$tool" -n 1000 -q -k 1
row "ratelimit -n 1 -q -k 1 --max-keys=1000000, 1,000,000 live" "$work/k1m" \
	"$tool" -n 1 -q -k 1 --max-keys=1000000
row "ratelimit -n 1000 -q -k 1, 2,000 keys of 64 KiB" "$work/k64k" "$tool" -n 1000 -q -k 1
row "ratelimit -n 1000 -q --exempt='^ERROR' (a literal)" "$work/plain" "$tool" -n 1000 -q --exempt='^ERROR'
row "ratelimit -n 1000 -q --exempt='error|fail'" "$work/plain" "$tool" -n 1000 -q --exempt='error|fail'
row "ratelimit -n 1000 -q --exempt='^ERR[O]R' (the engine)" "$work/plain" "$tool" -n 1000 -q --exempt='^ERR[O]R'
row "ratelimit -n 1000 -q --key-regex='^([^ ]*)', 1,000 keys" "$work/k1000" \
	"$tool" -n 1000 -q --key-regex='^([^ ]*)'
row "ratelimit -n 1000 -q -k 1 --exempt='error|fail', 1,000 keys" "$work/k1000" \
	"$tool" -n 1000 -q -k 1 --exempt='error|fail'
echo "keyed (1,000 keys) / unkeyed: $(awk "BEGIN { printf \"%.2f\", $keyed / ($held > 0 ? $held : 1) }")"

# Journal lines as journalctl -o json writes them, about 400 bytes, over
# 1,000 units: keyed by the member against the same key by a pattern, each
# against wc -l and the unkeyed run on the same lines.
awk 'BEGIN { for (i = 0; i < 10000000; i++) { u = i % 1000
	printf "{\"__CURSOR\":\"s=6a8f0c1d2e3f4a5b6c7d8e9f00112233;i=%x;b=0123456789abcdef0123456789abcdef;m=%x;t=%x;x=89abcdef01234567\",", i, i * 7, i * 13
	printf "\"__REALTIME_TIMESTAMP\":\"%.0f\",\"__MONOTONIC_TIMESTAMP\":\"%.0f\",\"_BOOT_ID\":\"0123456789abcdef0123456789abcdef\",", 1766620000000000 + i * 100, 5000000 + i * 100
	printf "\"PRIORITY\":\"6\",\"_UID\":\"0\",\"_GID\":\"0\",\"_SYSTEMD_UNIT\":\"unit%03d.service\",\"SYSLOG_IDENTIFIER\":\"unit%03d\",", u, u
	printf "\"_PID\":\"%d\",\"MESSAGE\":\"request %d handled in %d ms\",\"_HOSTNAME\":\"web-1\"}\n", 1000 + u, i, i % 97 } }' >"$work/journal"
echo "ten million JSON journal lines, $(wc -c <"$work/journal") bytes"
row "ratelimit -n 10 -q" "$work/journal" "$tool" -n 10 -q
plain_json=$last_ms
row "ratelimit -n 10 -q --key-json=._SYSTEMD_UNIT" "$work/journal" "$tool" -n 10 -q --key-json=._SYSTEMD_UNIT
json=$last_ms
row "ratelimit -n 10 -q --key-regex='\"_SYSTEMD_UNIT\":\"([^\"]*)\"'" "$work/journal" \
	"$tool" -n 10 -q --key-regex='"_SYSTEMD_UNIT":"([^"]*)"'
regex=$last_ms
echo "--key-json / unkeyed: $(awk "BEGIN { printf \"%.2f\", $json / $plain_json }")," \
	"--key-regex / unkeyed: $(awk "BEGIN { printf \"%.2f\", $regex / $plain_json }")"
# On the lines' own time: the keyed run with the member that holds it.
row "... --key-json=._SYSTEMD_UNIT --time-json=.__REALTIME_TIMESTAMP" "$work/journal" \
	"$tool" -n 10 -q --key-json=._SYSTEMD_UNIT --time-json=.__REALTIME_TIMESTAMP --time-format=unix-us
timed_json=$last_ms
echo "with --time-json / without: $(awk "BEGIN { printf \"%.2f\", $timed_json / $json }")"
rm "$work/journal"

# Syslog lines keyed by the whole line as a message template: the numbers
# in them vary, a thousand templates.
awk 'BEGIN { for (i = 0; i < 10000000; i++)
	printf "Dec 25 00:%02d:%02d web-1 sshd[%d]: Connection closed by 203.0.%d.%d port %d kind %d\n", i / 60000 % 60, i / 1000 % 60, 4000 + i % 997, i % 256, i % 241, 40000 + i % 20000, i % 1000 }' >"$work/syslog"
row "ratelimit -n 1000 -q --key-template (whole lines)" "$work/syslog" "$tool" -n 1000 -q --key-template
rm "$work/syslog"

# Times in a field, each format: ten million lines, against the same run in
# a format that fails at the first bytes, so the difference is the reading.
awk 'BEGIN { for (i = 0; i < 10000000; i++)
	printf "2026-12-22T%02d:%02d:%02d.%06dZ event %d\n", i / 3600000 % 24, i / 60000 % 60, i / 1000 % 60, i % 1000 * 1000, i }' >"$work/rfc3339"
awk 'BEGIN { for (i = 0; i < 10000000; i++) printf "%d.%06d event %d\n", 1766369000 + i / 1000, i % 1000 * 1000, i }' >"$work/unix"
row "ratelimit -n 1000 -q --time-field=1, read as Unix (fails)" "$work/rfc3339" "$tool" -n 1000 -q --time-field=1 --time-format=unix
untimed=$last_ms
row "ratelimit -n 1000 -q --time-field=1 (RFC 3339)" "$work/rfc3339" "$tool" -n 1000 -q --time-field=1 --time-format=rfc3339
echo "RFC 3339: $(awk "BEGIN { printf \"%.0f\", ($last_ms - $untimed) * 1e6 / 1e7 }") ns a line to read it"
row "ratelimit -n 1000 -q --time-field=1, read as CLF (fails)" "$work/unix" "$tool" -n 1000 -q --time-field=1 --time-format=clf
untimed=$last_ms
row "ratelimit -n 1000 -q --time-field=1 (Unix seconds)" "$work/unix" "$tool" -n 1000 -q --time-field=1 --time-format=unix
echo "Unix seconds: $(awk "BEGIN { printf \"%.0f\", ($last_ms - $untimed) * 1e6 / 1e7 }") ns a line to read it"
rm "$work/rfc3339" "$work/unix"

# Lines that make a backtracking engine work hard, 100 of each.
awk 'BEGIN { s = "a"; while (length(s) < 65536) s = s s; for (i = 0; i < 100; i++) print s }' >"$work/a64k"
awk 'BEGIN { s = "QUJD"; while (length(s) < 50000) s = s s; for (i = 0; i < 100; i++) print s "=" }' >"$work/base64"
awk 'BEGIN { s = "x"; while (length(s) < 65536) s = s s; for (i = 0; i < 100; i++) print s }' >"$work/x64k"
per_line() {
	label=$1 input=$2
	shift 2
	runs=
	for _ in 1 2 3 4 5; do runs="$runs $(ms "$input" "$tool" -n 1000000 -q "$@")"; done
	t=$(echo $runs | median)
	printf '%-46s %6s ms  %7s us a line\n' "$label" "$t" "$(awk "BEGIN { printf \"%.1f\", $t * 10 }")"
}
per_line "--exempt='a+b', 64 KiB of a" "$work/a64k" --exempt='a+b'
per_line "--exempt='[A-Za-z0-9+/]+==\$', 50 KB base64" "$work/base64" --exempt='[A-Za-z0-9+/]+==$'
per_line "--exempt='(x+x+)+y', 64 KiB of x" "$work/x64k" --exempt='(x+x+)+y'
per_line "--key-regex='^(a*)b', 64 KiB of a" "$work/a64k" --key-regex='^(a*)b'
# Hexadecimal groups joined by single colons, which no address is: each
# group starts a scan for one.
awk 'BEGIN { s = "a:"; while (length(s) < 65536) s = s s; for (i = 0; i < 100; i++) print s }' >"$work/colons64k"
per_line "--key-template, 64 KiB of a:a:a:..." "$work/colons64k" --key-template
# Counted repeats at the size bound, and the worst expression within it:
# matcher states that grow with every byte of random a and b.
awk 'BEGIN { srand(1); for (i = 0; i < 100; i++) {
	for (j = 0; j < 65536; j++) printf "%s", rand() < 0.5 ? "a" : "b"; print "" } }' >"$work/ab64k"
per_line "--exempt='x{240}y', 64 KiB of x" "$work/x64k" --exempt='x{240}y'
per_line "--key-regex='(.{1,120})ERROR', 64 KiB of x" "$work/x64k" --key-regex='(.{1,120})ERROR'
per_line "--key-regex='([a-z]{1,120})=', 64 KiB of x" "$work/x64k" --key-regex='([a-z]{1,120})='
per_line "--exempt='[ab]*a[ab]{20}c', 64 KiB of a and b" "$work/ab64k" --exempt='[ab]*a[ab]{20}c'
per_line "--exempt='[ab]*a[ab]{240}c', 64 KiB of a and b" "$work/ab64k" --exempt='[ab]*a[ab]{240}c'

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
awk 'BEGIN { s = "k"; while (length(s) < 65536) s = s s; s = substr(s, 13)
	for (i = 0; i < 20000; i++) printf "%012d%s\n", i, s }' >"$work/long-keys"
long=$(peak_kib "$work/long-keys" "$tool" -i 1m -q -k 1)
plain_long=$(peak_kib "$work/long-keys" "$tool" -i 1m -q)
echo "20,000 keys of 64 KiB live: $long KiB against $plain_long KiB unkeyed," \
	"$(( (long - plain_long) * 1024 / 20000 )) bytes per key"
