#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless every source file, header, script and CMake file of the tree
# names its licence in an SPDX line within its first three lines.  Data
# files (the fuzz corpus, symbol lists, presets, pkg-config templates),
# manual pages and prose carry none.
#   check_spdx.sh SOURCE_DIR
set -eu
cd "$1"
if [ -d .git ] && command -v git >/dev/null 2>&1; then
	files=$(git ls-files)
else
	files=$(find . -path ./build -prune -o -type f -print | sed 's|^\./||')
fi
missing=$(printf '%s\n' "$files" | while read -r file; do
	case $file in
	*.c|*.h|*.cpp|*.hpp|*.sh|*.cmake|*.cmake.in|CMakeLists.txt|*/CMakeLists.txt|scripts/*|.ci/*) ;;
	*) continue ;;
	esac
	head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT' || echo "$file"
done)
if [ -n "$missing" ]; then
	echo "check_spdx: no SPDX-License-Identifier line in:" >&2
	printf '  %s\n' $missing >&2
	exit 1
fi
echo "check_spdx: $(printf '%s\n' "$files" | wc -l) files, every source with its SPDX line"
