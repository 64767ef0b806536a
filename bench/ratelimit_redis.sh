#!/bin/sh
# SPDX-License-Identifier: MIT
# Lines per second of ratelimit --redis on a local redis-server (started
# here on a Unix socket, without persistence), unkeyed and with 10, 1,000
# and 100,000 keys, beside the same runs without --redis: 2,000,000 lines
# each, a limit no key reaches, the best of three.  Run it idle.
#   bench/ratelimit_redis.sh [path/to/ratelimit]
set -eu
tool=${1:-build/gcc-release/tools/ratelimit/ratelimit}
[ -x "$tool" ] || { echo "no ratelimit at $tool (build the gcc-release preset)" >&2; exit 1; }
command -v redis-server >/dev/null || { echo "redis-server is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
redis-server --port 0 --unixsocket "$work/redis.sock" --save '' --appendonly no \
	--dir "$work" --logfile "$work/log" &
server=$!
for _ in $(seq 100); do
	redis-cli -s "$work/redis.sock" ping >/dev/null 2>&1 && break
	sleep 0.05
done

lines=2000000
for keys in 1 10 1000 100000; do
	awk -v n=$lines -v k=$keys 'BEGIN { for (i = 0; i < n; i++) printf "k%d line %d of the benchmark\n", i % k, i }' \
		>"$work/keys$keys"
done

# Seconds for the best of three runs.
best() {
	python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    with open(sys.argv[1], "rb") as source:
        start = time.monotonic()
        subprocess.run(sys.argv[2:], stdin=source, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        took = time.monotonic() - start
    best = took if best is None else min(best, took)
print(f"{best:.3f}")
PY
}

rate() { python3 -c "print(f'{$lines / $1 / 1e6:.2f}M')"; }

echo "| run | without --redis (lines/s) | with --redis (lines/s) |"
echo "| --- | --- | --- |"
for keys in 1 10 1000 100000; do
	if [ "$keys" = 1 ]; then
		label="unkeyed"
		set -- -n 100000000/1h
	else
		label="-k 1, $keys keys"
		set -- -n 100000000/1h -k 1
	fi
	redis-cli -s "$work/redis.sock" flushall >/dev/null
	local_s=$(best "$work/keys$keys" "$tool" "$@")
	shared_s=$(best "$work/keys$keys" "$tool" "$@" --redis="unix:$work/redis.sock" --redis-timeout=5s)
	echo "| $label | $(rate "$local_s") | $(rate "$shared_s") |"
done
