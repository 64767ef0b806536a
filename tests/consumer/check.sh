#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs kern_rate into a fresh prefix, then builds and runs kernel-side
# callers and host programs, in C and in C++, against it, found once through
# find_package and once through pkg-config.
#   check.sh LAYOUT SOURCE_DIR BUILD_DIR WORK_DIR C_COMPILER CXX_COMPILER BUILD_TYPE
# LAYOUT is the libdir: default (as configured in BUILD_DIR), multiarch
# (lib/<multiarch>, as Debian lays it out), absolute, or relocated (absolute,
# configured for the default prefix and installed with --prefix); the last
# three configure SOURCE_DIR afresh, without tests.  With unpacked, BUILD_DIR is a
# prefix already laid out (the Debian packages, unpacked) and nothing is
# installed.
set -eu
layout=$1 source=$2 build=$3 work=$4 build_type=${7:-Release}
cc=$(command -v "$5") cxx=$(command -v "$6")
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
prefix=$work/prefix
reconfigure() {
	cmake -S "$source" -B "$work/build" -G Ninja -DKERN_RATE_BUILD_TESTS=OFF \
		-DCMAKE_BUILD_TYPE="$build_type" \
		-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "$@" >/dev/null
	cmake --build "$work/build" >/dev/null
	build=$work/build
}
case $layout in
default)
	cmake --install "$build" --prefix "$prefix" >/dev/null ;;
multiarch)
	multiarch=$("$cc" -print-multiarch 2>/dev/null || true)
	[ -n "$multiarch" ] || multiarch=$(gcc -print-multiarch)
	reconfigure -DCMAKE_INSTALL_LIBDIR="lib/$multiarch"
	cmake --install "$build" --prefix "$prefix" >/dev/null ;;
absolute)
	reconfigure -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
	cmake --install "$build" >/dev/null ;;
relocated)
	reconfigure -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
	cmake --install "$build" --prefix "$prefix" >/dev/null ;;
unpacked)
	prefix=$build ;;
*)
	echo "check.sh: unknown layout '$layout'" >&2
	exit 2 ;;
esac

# Every file a plain install lays out is named in the guide's table of
# them (the CMake package by its directory).
if [ "$layout" = default ]; then
	table=$(sed -n '/^| path under PREFIX/,/^$/p' "$source/docs/using.md")
	for file in $(cd "$prefix" && find . -type f | sed 's|^\./||'); do
		case $file in
		*/cmake/kern_rate/*) continue ;;
		esac
		if ! printf '%s\n' "$table" | grep -qF "$(basename "$file")"; then
			echo "check.sh: $file is installed but docs/using.md does not name it" >&2
			exit 1
		fi
	done
fi

# The kernel headers must not land where they would shadow the host's.
if [ -e "$prefix/include/sys" ]; then
	echo "check.sh: kernel headers installed into include/sys" >&2
	exit 1
fi

# CMake's package files under an absolute libdir name the prefix configured,
# as CMake writes them; only pkg-config's follow another --prefix.
if [ "$layout" != relocated ]; then
	echo "--- find_package ($layout libdir)"
	cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
		-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
	cmake --build "$work/cmake" >/dev/null
	# The archives need no C++ runtime, so a C program links with the C compiler.
	for program in kernel_caller host_program_c set_clock_program shared_limit_program_c; do
		link=$(ninja -C "$work/cmake" -t commands "$program" | tail -n 1)
		case $link in
		"$cc "*|*" && $cc "*) ;;
		*)	echo "check.sh: $program, in C, is linked by another driver: $link" >&2
			exit 1 ;;
		esac
	done
	for program in kernel_caller kernel_caller_cxx host_program_c host_program shared_limit_program \
		shared_limit_program_c set_clock_program redis_program; do
		"$work/cmake/$program"
	done
fi

echo "--- pkg-config ($layout libdir)"
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name kern_rate-host.pc)")
export PKG_CONFIG_PATH
# Unpacked packages say prefix=/usr, where they will be installed.
pkg_config() {
	if [ "$layout" = unpacked ]; then
		pkg-config --define-variable=prefix="$prefix" "$@"
	else
		pkg-config "$@"
	fi
}
out=$work/pkg-config
mkdir -p "$out"
strict_c="-std=c11 -Wall -Wextra -pedantic -Werror"
strict_cxx="-std=c++17 -Wall -Wextra -Wold-style-cast -Wconversion -Wsign-conversion -Werror"
# shellcheck disable=SC2046,SC2086
"$cc" $strict_c $(pkg_config --cflags kern_rate-kernel) -c "$here/kernel_caller.c" -o "$out/kernel_caller.o"
# shellcheck disable=SC2046
"$cc" "$out/kernel_caller.o" $(pkg_config --libs kern_rate-kernel) -o "$out/kernel_caller"
# shellcheck disable=SC2046,SC2086
"$cxx" $strict_cxx $(pkg_config --cflags kern_rate-kernel) -c "$here/kernel_caller.cpp" -o "$out/kernel_caller_cxx.o"
# shellcheck disable=SC2046
"$cxx" "$out/kernel_caller_cxx.o" $(pkg_config --libs kern_rate-kernel) -o "$out/kernel_caller_cxx"
# shellcheck disable=SC2046,SC2086
"$cc" $strict_c $(pkg_config --cflags kern_rate-host) \
	"$here/host_program_c.c" $(pkg_config --libs kern_rate-host) -o "$out/host_program_c"
# shellcheck disable=SC2046,SC2086
"$cxx" $strict_cxx $(pkg_config --cflags kern_rate-host) \
	"$here/host_program.cpp" $(pkg_config --libs kern_rate-host) -o "$out/host_program"
# shellcheck disable=SC2046,SC2086
"$cxx" $strict_cxx $(pkg_config --cflags kern_rate-shared) \
	"$here/shared_limit_program.cpp" $(pkg_config --libs kern_rate-shared) -o "$out/shared_limit_program"
# shellcheck disable=SC2046,SC2086
"$cc" $strict_c -pthread $(pkg_config --cflags kern_rate-shared) \
	"$here/shared_limit_program_c.c" $(pkg_config --libs kern_rate-shared) -o "$out/shared_limit_program_c"
# shellcheck disable=SC2046,SC2086
"$cc" $strict_c $(pkg_config --cflags kern_rate-set-clock) \
	"$here/set_clock_program.c" $(pkg_config --libs kern_rate-set-clock) -o "$out/set_clock_program"
# shellcheck disable=SC2046,SC2086
"$cxx" $strict_cxx $(pkg_config --cflags kern_rate-redis) \
	"$here/redis_program.cpp" $(pkg_config --libs kern_rate-redis) -o "$out/redis_program"
for program in kernel_caller kernel_caller_cxx host_program_c host_program shared_limit_program \
	shared_limit_program_c set_clock_program redis_program; do
	"$out/$program"
done

# The installed tool and its pages (gzipped in Debian's packages).
"$prefix/bin/ratelimit" --version >/dev/null
ls "$prefix"/share/man/man1/ratelimit.1* "$prefix"/share/man/man9/ratecheck.9* \
	"$prefix"/share/man/man3/kern_rate_shared_limit.3* "$prefix"/share/man/man3/kern_rate_redis.3* \
	>/dev/null
echo "consumer: ok ($layout libdir)"
