/* SPDX-License-Identifier: MIT */
/*
 * A kernel's or libc's headers may come first and define the common macros
 * (linux/stddef.h defines __always_inline); the kernel headers must then
 * compile without a redefinition.
 */
#include <linux/stddef.h>

#include <sys/time.h>
#include <sys/timevar.h>
