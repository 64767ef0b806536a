#!/bin/sh
# SPDX-License-Identifier: MIT
# Lints one manual page with mandoc down to style, its references to the
# project's other pages resolved in a manual tree made of them.
#   lint.sh MANDOC MAN_DIR WORK_DIR PAGE
set -eu
mandoc=$1 man_dir=$2 work=$3 page=$4
rm -rf "$work"
for source in "$man_dir"/*.[0-9]; do
	section=${source##*.}
	mkdir -p "$work/man$section"
	cp "$source" "$work/man$section/"
done
# A tree without a database: mandoc then finds pages by their files.
MANPATH=$work "$mandoc" -T lint -W style "$man_dir/$page" 2>&1 | grep -v 'mandoc.db' >&2 && exit 1
exit 0
