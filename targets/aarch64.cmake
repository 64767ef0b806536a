# SPDX-License-Identifier: MIT
# 64-bit ARM: little-endian, LP64.
set(KERN_RATE_TARGET_KIND qemu)
set(KERN_RATE_TARGET_SUMMARY "64-bit ARM")
set(KERN_RATE_TARGET_PROCESSOR aarch64)
set(KERN_RATE_TRIPLE aarch64-linux-gnu)
set(KERN_RATE_QEMU qemu-aarch64)
set(KERN_RATE_TARGET_PACKAGES g++-aarch64-linux-gnu qemu-user)
set(KERN_RATE_TARGET_FLAGS "")
set(KERN_RATE_TARGET_SYMBOLS "")
