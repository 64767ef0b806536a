#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless IMAGE, a caller of ratecheck alone linked with --gc-sections,
# holds ratecheck and not ppsratecheck.
#   check_gc_sections.sh NM IMAGE
set -eu
nm=$1 image=$2
symbols=$("$nm" "$image")
printf '%s\n' "$symbols" | grep -q ' T oxelns_ratecheck$' ||
	{ echo "check_gc_sections: $image has no oxelns_ratecheck" >&2; exit 1; }
if printf '%s\n' "$symbols" | grep -q 'oxelns_ppsratecheck'; then
	echo "check_gc_sections: --gc-sections kept oxelns_ppsratecheck in $image" >&2
	exit 1
fi
echo "check_gc_sections: $image holds ratecheck alone"
