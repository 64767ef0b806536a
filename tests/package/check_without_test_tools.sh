#!/bin/sh
# SPDX-License-Identifier: MIT
# The library and the tool need a compiler, CMake, Ninja, and RE2 and
# simdjson through pkg-config, and nothing else: configures and builds SOURCE_DIR without
# tests while GoogleTest and Google Benchmark cannot be found and no program
# but pkg-config is looked up outside the compiler's own directory (so not
# mandoc, Frama-C, gcovr or lintian).  The same hiding must stop a configure
# with tests on, or it hides nothing.
#   check_without_test_tools.sh SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER
set -eu
source=$1 work=$2 cc=$3 cxx=$4

configure() {
	cmake -S "$source" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
		-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
		-DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
		-DCMAKE_PROGRAM_PATH= -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" \
		-DPKG_CONFIG_EXECUTABLE="$(command -v pkg-config)" "$@"
}

rm -rf "$work"
configure "$work/without-tests" -DKERN_RATE_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/without-tests" >/dev/null
"$work/without-tests/tools/ratelimit/ratelimit" --version >/dev/null
echo "without tests: configured and built with the test tools out of sight"

if configure "$work/with-tests" >"$work/with-tests.log" 2>&1; then
	echo "check_without_test_tools: tests configured although GoogleTest was hidden" >&2
	exit 1
fi
grep -q 'GTest' "$work/with-tests.log" ||
	{ cat "$work/with-tests.log" >&2; exit 1; }
echo "with tests: refused, as it should be, for want of GoogleTest"
