/* SPDX-License-Identifier: MIT */
/*
 * The kernel-side C caller, built as a consumer of the installed package
 * that also uses the compiler's own freestanding headers.
 */
#include <stdint.h>

#include "../kernel/c_caller.c"

_Static_assert(sizeof(uint64_t) == sizeof(time_t), "the compiler's types beside the kernel's");
