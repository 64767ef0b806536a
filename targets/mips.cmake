# SPDX-License-Identifier: MIT
# 32-bit MIPS, big-endian (O32): 64-bit fields 8-byte aligned.
set(KERN_RATE_TARGET_KIND object)
set(KERN_RATE_TARGET_SUMMARY "32-bit MIPS, big-endian")
set(KERN_RATE_TARGET_PROCESSOR mips)
set(KERN_RATE_CLANG_TARGET mips-linux-gnu)
set(KERN_RATE_TARGET_PACKAGES clang)
# The SVR4 PIC convention refers to _gp_disp; MIPS kernels build without it.
set(KERN_RATE_TARGET_FLAGS -fno-pic -mno-abicalls -msoft-float)
set(KERN_RATE_TARGET_SYMBOLS "")
