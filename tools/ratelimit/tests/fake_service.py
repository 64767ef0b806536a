#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A service as a unit runs one: it writes a flood of lines, then waits; on
SIGTERM it writes three last lines and exits with the status it was given.
  fake_service.py STATUS FLOOD"""
import signal
import sys

status, flood = int(sys.argv[1]), int(sys.argv[2])


stopping = False


def stop(signum, frame):
    # The group's SIGTERM and the one the tool passes on both come: the
    # second may run this again while the first is in it, and changes nothing.
    global stopping
    if stopping:
        return
    stopping = True
    for n in (1, 2, 3):
        print(f"stopping {n}", flush=True)
    sys.exit(status)


signal.signal(signal.SIGTERM, stop)
for n in range(1, flood + 1):
    print(f"flood {n}")
sys.stdout.flush()
while True:
    signal.pause()
