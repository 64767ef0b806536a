#!/bin/sh
# SPDX-License-Identifier: MIT
# How late each line passes under --wait: 300 lines that each wait for the
# one before (-i 10ms, and windows of -n 1/10ms), read from the pipe as
# they come.  A line's turn is one span after the line before it passed,
# so its lateness is the gap between the two as the reader sees them, less
# the span; the pipe's own delay cancels out.  Median and maximum, in
# microseconds, on whatever else the machine is doing: run it idle.
#   bench/ratelimit_wait_lateness.sh [path/to/ratelimit]
set -eu
tool=${1:-build/gcc-release/tools/ratelimit/ratelimit}
[ -x "$tool" ] || { echo "no ratelimit at $tool (build the gcc-release preset)" >&2; exit 1; }

lateness() {
	label=$1
	shift
	seq 300 | "$@" | python3 -c '
import sys, time
span = int(sys.argv[1])
seen = []
for line in sys.stdin:
    seen.append(time.monotonic_ns() // 1000)
late = sorted(b - a - span for a, b in zip(seen, seen[1:]))
print(f"| {sys.argv[2]} | {len(seen)} | {late[len(late) // 2]} | {late[-1]} |")
' 10000 "$label"
}

echo "| command | lines | median late (us) | most late (us) |"
echo "| --- | --- | --- | --- |"
lateness "ratelimit --wait -i 10ms" "$tool" --wait -i 10ms
lateness "ratelimit --wait -n 1/10ms" "$tool" --wait -n 1/10ms
