#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every example of ratelimit in the manual and the guides on a small
sample of the log it names, and checks the lines that pass; an example
without a case here, or a case no document shows, fails too.
  check_examples.py RATELIMIT SOURCE_DIR"""
import os
import re
import shlex
import subprocess
import sys

ratelimit, source = sys.argv[1], sys.argv[2]
samples = os.path.join(source, "tools/ratelimit/tests/samples")

# Each example's arguments: the sample it reads and the lines of it that
# pass, numbered from 1, and what else standard error must hold.
ALL = None
CASES = {
    ("-n", "20"): ("syslog", list(range(1, 21)), ["ratelimit: 7 lines suppressed\n"]),
    ("-i", "0.5", "-s"): ("make.log", [1], ["ratelimit: 5 lines read, 1 passed, 4 suppressed"]),
    ("-i", "250ms", "-s"): ("make.log", [1], ["ratelimit: 5 lines read, 1 passed, 4 suppressed"]),
    ("-n", "5"): ("syslog", [1, 2, 3, 4, 5], []),
    ("-n", "10", "-k", "1"): ("access.log", list(range(1, 14)) + [17], []),
    ("-n", "10", "-k", "1", "-s"): ("access.log", list(range(1, 14)) + [17],
                                    ["ratelimit:   203.0.113.5  3 suppressed\n"]),
    # On the log's own time: the scanner's two bursts, of six and seven
    # requests in a minute.
    ("-n", "5/1min", "-k", "1", "--time-field=4-5", "-q", "-s", "/var/log/nginx/access.log"):
        ("access.log", [1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 17],
         ["ratelimit:   203.0.113.5  3 suppressed\n",
          "ratelimit: event time from 2026-12-25T08:00:01Z to 2026-12-25T23:59:00Z\n"]),
    ("-n", "1/30s", "--key-json=._SYSTEMD_UNIT", "--time-json=.__REALTIME_TIMESTAMP",
     "--time-format=unix-us", "-s"):
        ("journal.json", [1, 2, 4, 6, 8, 10],
         ["ratelimit: 2 lines suppressed for app.service\n",
          "ratelimit: 11 lines read, 6 passed, 5 suppressed\n",
          "ratelimit:   app.service  4 suppressed\n",
          "ratelimit: event time from 2025-12-25T00:00:00.000001Z to "
          "2025-12-25T00:02:00.000011Z\n"]),
    ("-n", "2/1min", "--key-groups=1", "--ignore-case", "--exempt=error|fail",
     "--key-regex=^[A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [^ ]+ ([^ :[]+)(\\[[0-9]+\\])?: "):
        ("syslog", [1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 18, 19, 20, 21],
         ["ratelimit: 7 lines suppressed for postfix/smtpd\n",
          "ratelimit: 6 lines suppressed for sshd\n"]),
    ("-n", "10000/30s", "--key-json=._SYSTEMD_UNIT"): ("journal.json", ALL, []),
    ("-n", "3/1min", "--key-json=._SYSTEMD_UNIT"):
        ("journal.json", [1, 2, 3, 4, 8, 10, 11], ["ratelimit: 4 lines suppressed for app.service\n"]),
    ("-n", "2/100ms", "--exempt=^ERROR", "--exempt=^WARN"): ("docker.log", [1, 2, 5, 7], []),
    # Messages that differ in pids, addresses and ports share a limit.
    ("-n", "1/1min", "-k", "5-", "--key-template"):
        ("syslog", [1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15, 17, 18, 19, 20, 21, 22],
         ["ratelimit: 5 lines suppressed for sshd[#]: Connection closed by # port #\n"]),
    # The crash, of priority 3, passes outside the unit's limit.
    ("-n", "3/1min", "--key-json=._SYSTEMD_UNIT", "--exempt-json=.PRIORITY=^[0-3]$"):
        ("journal.json", [1, 2, 3, 4, 8, 9, 10, 11],
         ["ratelimit: 3 lines suppressed for app.service\n"]),
    # Errors and fatals get a class of their own: none of the seven held.
    ("-n", "5", "--key-json=.level", "--limit=^(error|fatal)$=100/1s"):
        ("kubernetes.log", [1, 2, 3, 4, 5, 6, 8, 10, 11, 13, 14, 15, 16, 17],
         ["ratelimit: 3 lines suppressed for info\n"]),
    # Pacing: on these samples no line has to wait, which the filter's tests
    # show with a fake clock.
    ("--wait", "-n", "10", "urls.txt"): ("urls.txt", ALL, []),
    ("--wait", "-i", "30s", "steps.txt"): ("steps.txt", ALL, []),
    ("--wait", "-n", "2", "-t", "/", "-k", "3", "urls.txt"): ("urls.txt", ALL, []),
}


# Units and services, which write where a system keeps its logs: run for
# real, against a fake service, by check_service.sh.
SERVICES = {
    ("-n", "100", "-s", "--inline-reports", "--exempt=^stopping", "-o",
     "/var/log/myservice.log", "--",
     "/usr/bin/myservice"),
}


def unescape_roff(line):
    for escaped, plain in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\e", "\\")):
        line = line.replace(escaped, plain)
    return line


def blocks():
    """(document, text) of every example block: .EX in the manual, fenced
    code in the guides."""
    with open(os.path.join(source, "man/ratelimit.1")) as page:
        block = None
        for line in page:
            if line.startswith(".EX"):
                block = []
            elif line.startswith(".EE"):
                yield "ratelimit.1", "\n".join(block)
                block = None
            elif block is not None:
                block.append(unescape_roff(line.rstrip("\n")))
    for guide in ("README.md", "docs/ratelimit.md"):
        with open(os.path.join(source, guide)) as text:
            for match in re.finditer(r"^```[a-z]*\n(.*?)^```", text.read(), re.M | re.S):
                yield guide, match.group(1)


def invocations(text):
    """The arguments of each ratelimit command of a block of shell."""
    text = re.sub(r"\\\n", " ", text)
    text = re.sub(r"\|[ \t]*\n", "| ", text)
    for line in text.splitlines():
        yield from invocations_of_line(line)


def invocations_of_line(line):
    lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    lexer.commenters = "#"
    tokens = list(lexer)
    for at, token in enumerate(tokens):
        if " ratelimit " in token or token.startswith("ratelimit ") or "/ratelimit " in token:
            yield from invocations_of_line(token)  # a command inside quotes
        if token == "ratelimit" or token.endswith("/ratelimit"):
            args = []
            for arg in tokens[at + 1:]:
                if arg and all(c in "();<>|&" for c in arg):
                    break
                args.append(arg)
            yield tuple(args)


def sample_lines(name):
    with open(os.path.join(samples, name), "rb") as f:
        return f.read().splitlines(keepends=True)


failures = 0
shown = set()
for document, block in blocks():
    for args in invocations(block):
        shown.add(args)
        if args in SERVICES:
            continue
        if args not in CASES:
            print(f"check_examples: {document}: no case for ratelimit {shlex.join(args)}")
            failures += 1
            continue
        sample, passing, errors = CASES[args]
        path = os.path.join(samples, sample)
        # A file the example names is the sample; else the sample is its input.
        operands = [a for a in args if not a.startswith("-") and (a.startswith("/") and len(a) > 1 or a == sample)]
        run_args = [path if a in operands else a for a in args]
        with open(path, "rb") as stdin:
            done = subprocess.run([ratelimit, *run_args], stdin=stdin, capture_output=True)
        lines = sample_lines(sample)
        expected = b"".join(lines if passing is ALL else [lines[n - 1] for n in passing])
        err = done.stderr.decode(errors="replace")
        if done.returncode != 0 or done.stdout != expected or any(e not in err for e in errors):
            print(f"check_examples: {document}: ratelimit {shlex.join(args)} on {sample}:"
                  f" exit {done.returncode}\n--- passed:\n{done.stdout.decode(errors='replace')}"
                  f"--- expected:\n{expected.decode(errors='replace')}--- errors:\n{err}")
            failures += 1
for args in CASES:
    if args not in shown:
        print(f"check_examples: no document shows ratelimit {shlex.join(args)}")
        failures += 1
if failures == 0:
    print(f"examples: {len(shown)} checked")
sys.exit(1 if failures else 0)
