#!/bin/sh
# SPDX-License-Identifier: MIT
# Instructions per call on 32-bit x86: links the instruction driver
# statically with the module as scripts/target i686 built it, and counts
# under the host's valgrind, which runs i386 programs natively.
#   bench/count_instructions_i686.sh    (after scripts/target i686)
set -eu
cd "$(dirname "$0")/.."
archive=build/target-i686/kern/libkern_rate.a
[ -f "$archive" ] || { echo "no $archive (run scripts/target i686)" >&2; exit 1; }
mkdir -p build/target-i686/bench
i686-linux-gnu-g++ -static -O2 -std=c++17 -I host/include -I abi \
	bench/instruction_driver.cpp "$archive" -o build/target-i686/bench/instruction_driver
exec bench/count_instructions.sh build/target-i686/bench/instruction_driver
