#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless the README's Requirements name exactly the packages that
# scripts/install-deps installs: the build set, and the build and test sets
# together.
#   check_requirements.sh SOURCE_DIR
set -eu
cd "$1"

# The backquoted words of the README's list item that starts with $1, up to
# the next item or blank line, one a line, sorted.
listed() {
	awk -v item="- $1" '
		/^## / { in_section = ($0 == "## Requirements") }
		in_section && index($0, item) == 1 { taking = 1 }
		in_section && taking && (/^$/ || (/^- / && index($0, item) != 1)) { taking = 0 }
		taking { print }
	' README.md | grep -o '`[^`]*`' | tr -d '`' | sed 's/ .*//' | grep -E '^[a-z0-9][a-z0-9+.-]*$' | sort -u
}

status=0
compare() {
	expected=$(scripts/install-deps --list "$1" | sort -u)
	if [ "$2" != "$expected" ]; then
		echo "check_requirements: the README's $1 packages differ from scripts/install-deps --list $1:" >&2
		printf '%s\n' "$2" >"${TMPDIR:-/tmp}/readme.$$"
		printf '%s\n' "$expected" | diff "${TMPDIR:-/tmp}/readme.$$" - >&2 || true
		rm -f "${TMPDIR:-/tmp}/readme.$$"
		status=1
	fi
}
build=$(listed build:)
compare build "$build"
compare test "$(printf '%s\n%s\n' "$build" "$(listed 'test, also:')" | sort -u)"
[ "$status" -eq 0 ] && echo "check_requirements: the README names every package install-deps installs"
exit "$status"
