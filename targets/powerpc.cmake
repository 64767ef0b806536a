# SPDX-License-Identifier: MIT
# 32-bit PowerPC, big-endian (SVR4 ABI): 64-bit fields 8-byte aligned.
set(KERN_RATE_TARGET_KIND object)
set(KERN_RATE_TARGET_SUMMARY "32-bit PowerPC, big-endian")
set(KERN_RATE_TARGET_PROCESSOR powerpc)
set(KERN_RATE_CLANG_TARGET powerpc-linux-gnu)
set(KERN_RATE_TARGET_PACKAGES clang)
# No PIC and no floating point, as 32-bit PowerPC kernels build.
set(KERN_RATE_TARGET_FLAGS -fno-pic -msoft-float)
set(KERN_RATE_TARGET_SYMBOLS "")
