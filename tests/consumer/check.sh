#!/bin/sh
# Installs a kern_rate build into a fresh prefix, then builds and runs a
# kernel-side C caller and a C++ host program against it, found once through
# find_package and once through pkg-config.
#   check.sh BUILD_DIR WORK_DIR C_COMPILER CXX_COMPILER
set -eu
build=$1 work=$2 cc=$3 cxx=$4
src=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The kernel headers must not land where they would shadow the host's.
if [ -e "$prefix/include/sys" ]; then
	echo "check.sh: kernel headers installed into include/sys" >&2
	exit 1
fi

echo "--- find_package"
cmake -S "$src" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
	-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/kernel_caller"
"$work/cmake/host_program"

echo "--- pkg-config"
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name kern_rate-host.pc)")
export PKG_CONFIG_PATH
mkdir -p "$work/pkg-config"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Werror $(pkg-config --cflags kern_rate-kernel) \
	-c "$src/../kernel/c_caller.c" -o "$work/pkg-config/c_caller.o"
# shellcheck disable=SC2046
"$cc" "$work/pkg-config/c_caller.o" $(pkg-config --libs kern_rate-kernel) \
	-o "$work/pkg-config/kernel_caller"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Werror $(pkg-config --cflags kern_rate-host) \
	"$src/host_program.cpp" $(pkg-config --libs kern_rate-host) \
	-o "$work/pkg-config/host_program"
"$work/pkg-config/kernel_caller"
"$work/pkg-config/host_program"

# The installed tool and its pages.
"$prefix/bin/ratelimit" --version >/dev/null
test -f "$prefix/share/man/man1/ratelimit.1"
test -f "$prefix/share/man/man9/ratecheck.9"
echo "consumer: ok"
