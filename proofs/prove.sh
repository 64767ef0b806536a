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

# The two wrapping subtractions stand for the machine's arithmetic: their
# contracts are assumed, every other goal is proved.
frama-c -c11 -no-frama-c-stdlib -cpp-extra-args="-nostdinc -I$top" "$file" \
	-warn-signed-downcast \
	-wp -wp-rte -wp-skip-fct __sub_wrap64,__sub_wrap32 \
	-wp-prover z3 -wp-timeout 30 -wp-par "$(nproc)" -wp-session "$work/session" \
	>"$work/wp.log" 2>&1 || { cat "$work/wp.log" >&2; exit 1; }

summary=$(sed -n 's/^\[wp\] Proved goals: *\([0-9]*\) \/ \([0-9]*\)$/\1 \2/p' "$work/wp.log")
proved=${summary% *}
total=${summary#* }
if [ -z "$summary" ] || [ "$proved" != "$total" ] || grep -q 'Warning' "$work/wp.log"; then
	grep -E 'Timeout|Unknown|Failed|Warning' "$work/wp.log" >&2 || true
	echo "proof: ${proved:-0} of ${total:-?} goals proved" >&2
	exit 1
fi
echo "proof: $proved of $total goals proved"
