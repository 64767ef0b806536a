#!/bin/sh
# SPDX-License-Identifier: MIT
# logrotate on the tool's -o file, on a state file of its own: the stanza of
# docs/examples/ (create, then SIGHUP from postrotate), and copytruncate.
# Lines are written before, between and after the rotations, a long line
# among them: every line must be in exactly one of the files, whole.  Last,
# SIGHUP once the file's directory is gone: the tool says so and writes on
# to the file it has.
#   check_logrotate.sh RATELIMIT SOURCE_DIR WORK_DIR
set -eu
ratelimit=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work/logs"
log=$work/logs/app.log
fail() {
	echo "check_logrotate: $*" >&2
	exit 1
}
# Waits until the files hold line $1 of the input.
await() {
	tries=0
	until cat "$log"* 2>/dev/null | grep -qx "$1"; do
		tries=$((tries + 1))
		[ $tries -lt 200 ] || fail "'$1' not written after 10 s"
		sleep 0.05
	done
}

mkfifo "$work/in"
"$ratelimit" -n 1000000 -o "$log" <"$work/in" 2>"$work/errors" &
pid=$!
exec 3>"$work/in"
long=$(awk 'BEGIN { s = "long"; while (length(s) < 200000) s = s s; print s }')

seq 1 1000 | sed 's/^/line /' >&3
await "line 1000"
# The stanza as shipped, the HUP sent to the tool itself.
sed -e "s|/var/log/myservice.log|$log|" \
	-e "s|systemctl kill --signal=HUP --kill-whom=main myservice.service|kill -HUP $pid|" \
	"$source/docs/examples/myservice.logrotate" >"$work/create.conf"
logrotate -f -s "$work/state" "$work/create.conf" || fail "logrotate with create failed"
[ -f "$log.1" ] || fail "create made no $log.1"
seq 1001 2000 | sed 's/^/line /' >&3
await "line 2000"
[ -s "$log" ] || fail "after create and SIGHUP, the new file is empty"

# A rotation while a long line is being written: it goes whole to one file.
printf '%s' "$long" >&3
mv "$log" "$log.mid"
kill -HUP $pid
printf '%s\n' "$long" >&3
seq 2001 3000 | sed 's/^/line /' >&3
await "line 3000"

printf '%s {\n\trotate 7\n\tcopytruncate\n}\n' "$log" >"$work/copytruncate.conf"
logrotate -f -s "$work/state" "$work/copytruncate.conf" || fail "logrotate with copytruncate failed"
seq 3001 4000 | sed 's/^/line /' >&3
await "line 4000"
[ ! -s "$work/errors" ] || fail "errors: $(cat "$work/errors")"
grep -qx 'line 4000' "$log" || fail "after copytruncate, the next lines are not in the file"

mv "$work/logs" "$work/gone"
kill -HUP $pid
log=$work/gone/app.log
seq 4001 5000 | sed 's/^/line /' >&3
exec 3>&-
wait $pid || fail "ratelimit exited $?: $(cat "$work/errors")"
[ "$(cat "$work/errors")" = "ratelimit: $work/logs/app.log: No such file or directory" ] ||
	fail "a reopening that fails is not said as it should be: $(cat "$work/errors")"
grep -qx 'line 5000' "$log" || fail "after a failed reopening, the lines are not in the file it had"

# Each line once, whole, in one file or another.
expected=$( (seq 1 3000 | sed 's/^/line /'; printf '%s%s\n' "$long" "$long"; seq 3001 5000 |
	sed 's/^/line /') | sort | md5sum)
got=$(cat "$log"* | sort | md5sum)
[ "$got" = "$expected" ] || fail "the files do not hold each line once and whole"
[ "$(awk -v size=$((2 * ${#long})) 'length($0) == size' "$log.mid" | wc -l)" -eq 1 ] ||
	fail "the long line was split, or not kept in the file it began in"
echo "logrotate: ok, create with SIGHUP and copytruncate, $(ls "$log"* | wc -l) files"
