#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless every C and C++ file of the tree is laid out as the
# .clang-format nearest to it says (kern/, sys/, abi/ and the kernel tests
# have their own).
#   check_format.sh SOURCE_DIR CLANG_FORMAT
set -eu
cd "$1"
clang_format=$2
if [ -d .git ] && command -v git >/dev/null 2>&1; then
	files=$(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
else
	files=$(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \
		-o -name '*.hpp' \) -print | sed 's|^\./||')
fi
# shellcheck disable=SC2086
if ! "$clang_format" --dry-run -Werror $files; then
	echo "check_format: the files above differ from .clang-format; run clang-format -i on them" >&2
	exit 1
fi
echo "check_format: $(printf '%s\n' "$files" | wc -l) files as .clang-format lays them out"
