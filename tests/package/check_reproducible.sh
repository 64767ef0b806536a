#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian packages twice, from two copies of SOURCE_DIR in other
# directories, with nothing set in the environment: the build takes its time
# stamps from the last commit.  Fails unless both builds give the same
# bytes, as Debian's reproducible builds require.
#   check_reproducible.sh SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER
set -eu
source=$1 work=$2 cc=$3 cxx=$4

unset SOURCE_DATE_EPOCH
# Outside a git checkout there is no last commit: then a fixed time.
git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || export SOURCE_DATE_EPOCH=1798113600
rm -rf "$work"
for side in first second-build-elsewhere; do
	tree=$work/$side/source
	mkdir -p "$tree"
	tar -C "$source" --exclude=./build -cf - . | tar -C "$tree" -xf -
	cmake -S "$tree" -B "$work/$side/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DKERN_RATE_BUILD_TESTS=OFF -DKERN_RATE_DEBIAN=ON -DCMAKE_INSTALL_PREFIX=/usr \
		-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
	cmake --build "$work/$side/build" >/dev/null
	(cd "$work/$side/build" && cpack -G DEB >/dev/null)
done

status=0
for deb in "$work"/first/build/*.deb; do
	name=$(basename "$deb")
	other=$work/second-build-elsewhere/build/$name
	if cmp -s "$deb" "$other"; then
		echo "$name: the same bytes from both builds"
	else
		echo "check_reproducible.sh: $name differs between the builds" >&2
		for part in "$deb" "$other"; do
			dpkg-deb -e "$part" "$part.control"
			echo "== $part" >&2
			cat "$part.control/md5sums" >&2
		done
		status=1
	fi
done
exit $status
