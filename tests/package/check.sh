#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the two Debian packages from SOURCE_DIR as the deb preset does,
# checks what each holds, has lintian find no error in them, unpacks both
# into a scratch root and, from there, runs the tool and builds the
# consumers against the unpacked files.
#   check.sh SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER
set -eu
source=$1 work=$2 cc=$3 cxx=$4

rm -rf "$work"
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
	-DKERN_RATE_BUILD_TESTS=OFF -DKERN_RATE_DEBIAN=ON -DCMAKE_INSTALL_PREFIX=/usr \
	-DKERN_RATE_HOMEPAGE=https://kern-rate.example/ \
	"-DKERN_RATE_DEBIAN_MAINTAINER=Package Checker <checker@kern-rate.example>" \
	-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/build" >/dev/null
(cd "$work/build" && cpack -G DEB >/dev/null)

# Fails unless the package (a glob under the build) holds each path given.
holds() {
	deb=$(find "$work/build" -maxdepth 1 -name "$1")
	shift
	[ -f "$deb" ] || { echo "package/check.sh: no package $1" >&2; exit 1; }
	contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
	for path in "$@"; do
		printf '%s\n' "$contents" | grep -qx "./$path" ||
			{ echo "package/check.sh: $(basename "$deb") lacks $path" >&2; exit 1; }
	done
	echo "$(basename "$deb"): $(printf '%s\n' "$contents" | grep -cv '/$') files"
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
holds 'kern-rate_*.deb' usr/bin/ratelimit usr/share/man/man1/ratelimit.1.gz \
	usr/share/bash-completion/completions/ratelimit usr/share/zsh/vendor-completions/_ratelimit \
	usr/share/doc/kern-rate/copyright usr/share/doc/kern-rate/changelog.Debian.gz
holds 'kern-rate-dev_*.deb' "usr/lib/$multiarch/libkern_rate.a" \
	"usr/lib/$multiarch/libkern_rate_hosted_clock.a" \
	"usr/lib/$multiarch/libkern_rate_shared_limit.a" \
	"usr/lib/$multiarch/libkern_rate_set_clock.a" \
	usr/include/kern_rate/kern_rate.h usr/include/kern_rate/limit.hpp \
	usr/include/kern_rate/shared_limit.hpp usr/include/kern_rate/shared_limit.h \
	usr/include/kern_rate/set_clock.h usr/include/kern_rate/window_scale.hpp \
	usr/include/kern_rate-kernel/sys/time.h usr/include/kern_rate/timeval_layout.h \
	usr/include/kern_rate-kernel/kern_rate/timeval_layout.h \
	"usr/lib/$multiarch/cmake/kern_rate/kern_rateConfig.cmake" \
	"usr/lib/$multiarch/pkgconfig/kern_rate-kernel.pc" \
	"usr/lib/$multiarch/pkgconfig/kern_rate-host.pc" \
	"usr/lib/$multiarch/pkgconfig/kern_rate-shared.pc" \
	"usr/lib/$multiarch/pkgconfig/kern_rate-set-clock.pc" \
	"usr/lib/$multiarch/libkern_rate_redis.a" usr/include/kern_rate/redis_limit.hpp \
	"usr/lib/$multiarch/pkgconfig/kern_rate-redis.pc" usr/share/man/man3/kern_rate_redis.3.gz \
	usr/share/man/man9/ratecheck.9.gz usr/share/man/man3/kern_rate_shared_limit.3.gz \
	usr/share/doc/kern-rate-dev/copyright usr/share/doc/kern-rate-dev/changelog.Debian.gz
if dpkg-deb -c "$(find "$work/build" -maxdepth 1 -name 'kern-rate_*.deb')" | grep -q 'usr/include'; then
	echo "package/check.sh: kern-rate holds development files" >&2
	exit 1
fi
tool_deb=$(find "$work/build" -maxdepth 1 -name 'kern-rate_*.deb')
dpkg-deb -f "$tool_deb" Depends | grep -q libc6 ||
	{ echo "package/check.sh: kern-rate has no computed dependencies" >&2; exit 1; }
[ "$(dpkg-deb -f "$tool_deb" Homepage)" = https://kern-rate.example/ ] &&
	[ "$(dpkg-deb -f "$tool_deb" Maintainer)" = "Package Checker <checker@kern-rate.example>" ] ||
	{ echo "package/check.sh: Homepage or Maintainer is not what was configured" >&2; exit 1; }

# Any tag fails, pedantic and experimental ones included, except the one
# every first upload gets.
lintian --fail-on error,warning,info,pedantic -I -E --pedantic \
	--suppress-tags initial-upload-closes-no-bugs "$work"/build/*.deb

root=$work/root
for deb in "$work"/build/*.deb; do
	dpkg -x "$deb" "$root"
done
"$root/usr/bin/ratelimit" --help | tail -n 1 | grep -qx 'kern_rate home page: <https://kern-rate.example/>' ||
	{ echo "package/check.sh: --help does not end with the home page" >&2; exit 1; }
out=$(printf 'same\nsame\nsame\n' | "$root/usr/bin/ratelimit" -n 1 2>"$work/stderr")
[ "$out" = same ] && grep -qx 'ratelimit: 2 lines suppressed' "$work/stderr" ||
	{ echo "package/check.sh: the unpacked ratelimit misbehaves" >&2; exit 1; }
# Paths under /usr are the system's, which pkg-config leaves out.
cflags=$(PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags kern_rate-host)
[ -z "$cflags" ] ||
	{ echo "package/check.sh: kern_rate-host gives $cflags for /usr" >&2; exit 1; }
# Unpacked anywhere, the files are found through the sysroot given to
# pkg-config, which then names the unpacked headers and archives.
flags=$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/usr/lib/$multiarch/pkgconfig" \
	pkg-config --cflags --libs kern_rate-host)
for wanted in "-I$root/usr/include" "-L$root/usr/lib/$multiarch"; do
	case " $flags " in
	*" $wanted "*) ;;
	*) echo "package/check.sh: through PKG_CONFIG_SYSROOT_DIR, kern_rate-host gives $flags" >&2; exit 1 ;;
	esac
done
# shellcheck disable=SC2086
"$cxx" -std=c++17 "$source/tests/consumer/host_program.cpp" $flags -o "$work/sysroot_program"
"$work/sysroot_program" >/dev/null
sh "$(dirname "$0")/../consumer/check.sh" unpacked "$source" "$root/usr" "$work/consumer" \
	"$cc" "$cxx" Release
echo "packages: ok"
