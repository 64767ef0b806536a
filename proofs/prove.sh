#!/bin/sh
# SPDX-License-Identifier: MIT
# Proves the kernel's time operations and rate checks against their
# contracts in proofs/kern_rate_proof.c with Frama-C's WP, runtime-error
# goals included, discharged by Z3.  Prints the count of goals proved and
# fails unless every goal is.
#   proofs/prove.sh [FILE]     (another proof file, to try a variant)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
file=${1:-$top/proofs/kern_rate_proof.c}
work=$top/build/proofs
mkdir -p "$work"

# WP reaches Z3 through Why3; keep Why3's prover list inside the build tree.
WHY3CONFIG=$work/why3.conf
export WHY3CONFIG
[ -s "$WHY3CONFIG" ] || why3 config detect >/dev/null 2>&1

# Every goal under a 64-bit and a 32-bit model, and a big-endian one: the
# widths, alignment and byte order the module meets.  The two wrapping
# subtractions stand for the machine's arithmetic: their contracts are
# assumed, every other goal is proved.
status=0
for machdep in x86_64 x86_32 ppc_32; do
	log=$work/wp-$machdep.log
	frama-c -c11 -machdep "$machdep" -no-frama-c-stdlib \
		-cpp-extra-args="-nostdinc -I$top -I$top/abi" "$file" \
		-warn-signed-downcast \
		-wp -wp-rte -wp-skip-fct __sub_wrap64,__sub_wrap32 \
		-wp-prover z3 -wp-timeout 30 -wp-par "$(nproc)" -wp-session "$work/session-$machdep" \
		>"$log" 2>&1 || { cat "$log" >&2; exit 1; }

	summary=$(sed -n 's/^\[wp\] Proved goals: *\([0-9]*\) \/ \([0-9]*\)$/\1 \2/p' "$log")
	proved=${summary% *}
	total=${summary#* }
	if [ -z "$summary" ] || [ "$proved" != "$total" ] || grep -q 'Warning' "$log"; then
		grep -E 'Timeout|Unknown|Failed|Warning' "$log" >&2 || true
		echo "proof ($machdep): ${proved:-0} of ${total:-?} goals proved" >&2
		status=1
	else
		echo "proof ($machdep): $proved of $total goals proved"
	fi
done
exit "$status"
