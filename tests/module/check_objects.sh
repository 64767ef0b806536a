#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless each kernel-side object or archive is built as the module is:
# no unwind tables (.eh_frame) and no stack-protector reference.
#   check_objects.sh READELF NM FILE...
set -eu
readelf=$1 nm=$2
shift 2
status=0
for file in "$@"; do
	if "$readelf" -S -W "$file" | grep -q '\.eh_frame'; then
		echo "check_objects: $file has an .eh_frame section" >&2
		status=1
	fi
	if "$nm" "$file" | grep -q '__stack_chk'; then
		echo "check_objects: $file refers to the stack protector" >&2
		status=1
	fi
done
[ "$status" -eq 0 ] && echo "check_objects: $# files built like the module"
exit "$status"
