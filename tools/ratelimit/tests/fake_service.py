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
    # The group's SIGTERM and the one the tool passes on both come.  Held
    # back from here on, the second cannot kill the interpreter once its
    # shutdown has put the default action back; one that came before may
    # run this again while the first is in it, and changes nothing.
    global stopping
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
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
