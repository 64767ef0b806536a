#!/bin/sh
# SPDX-License-Identifier: MIT
# The unit of docs/examples/ as systemd would run it, against a fake service
# that floods and, on SIGTERM, writes three last lines and exits 3: SIGTERM
# goes to the whole process group, as systemd's default KillMode sends it to
# every process; the three lines, the service's status and the reports must
# all be in the log.  Then systemd-analyze verify on the unit, where it is.
#   check_service.sh RATELIMIT SOURCE_DIR WORK_DIR
set -eu
ratelimit=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() {
	echo "check_service: $*" >&2
	[ ! -f "$work/myservice.log" ] || tail -n 20 "$work/myservice.log" >&2
	exit 1
}

printf '#!/bin/sh\nexec python3 %s 3 5000\n' "$source/tools/ratelimit/tests/fake_service.py" \
	>"$work/myservice"
chmod +x "$work/myservice"
sed -e "s|/usr/bin/ratelimit|$ratelimit|" -e "s|/usr/bin/myservice|$work/myservice|" \
	-e "s|/var/log/myservice.log|$work/myservice.log|" \
	"$source/docs/examples/myservice.service" >"$work/myservice.service"
exec_start=$(sed -n 's/^ExecStart=//p' "$work/myservice.service")

# A process group of its own, as a unit's control group.
# shellcheck disable=SC2086
setsid $exec_start &
leader=$!
# The stop comes while the flood's window is spent (on a loaded machine it
# may come later): the last lines pass all the same, being exempt.
tries=0
until grep -qx 'flood 100' "$work/myservice.log" 2>/dev/null; do
	tries=$((tries + 1))
	[ $tries -lt 200 ] || fail "no flood after 10 s"
	sleep 0.05
done
python3 -c "import os, signal, sys; os.killpg(int(sys.argv[1]), signal.SIGTERM)" "$leader"
status=0
wait $leader || status=$?
[ $status -eq 3 ] || fail "the unit's main process exited $status, not the service's 3"
for n in 1 2 3; do
	grep -qx "stopping $n" "$work/myservice.log" || fail "the service's last line $n is lost"
done
grep -q '^ratelimit: 4900 lines suppressed$' "$work/myservice.log" || fail "no report of the flood"
grep -qx 'ratelimit: 5003 lines read, 103 passed, 4900 suppressed' "$work/myservice.log" ||
	fail "the summary is not in the log"

# A service that dies by SIGTERM, as one without a handler does, ends the
# unit's main process by SIGTERM too, which systemd takes for a clean stop
# (exit 143 it would count a failure).
printf '#!/bin/sh\necho up; exec sleep 1000\n' >"$work/myservice"
python3 - "$work/myservice.log" $exec_start <<'EOF2' || fail "a service killed by SIGTERM did not end the main process by SIGTERM"
import os, signal, subprocess, sys, time
log, argv = sys.argv[1], sys.argv[2:]
main = subprocess.Popen(argv, start_new_session=True)
for _ in range(200):
    with open(log) as f:
        if "up\n" in f.read().split("stopping 3\n", 1)[-1]:
            break
    time.sleep(0.05)
os.killpg(main.pid, signal.SIGTERM)
sys.exit(0 if main.wait() == -signal.SIGTERM else 1)
EOF2

if command -v systemd-analyze >/dev/null 2>&1; then
	systemd-analyze verify "$work/myservice.service" || fail "systemd-analyze verify refuses the unit"
	echo "service: ok, and systemd-analyze verify takes the unit"
else
	echo "service: ok; systemd-analyze is not here (Debian's systemd), the unit is not verified"
fi
