# SPDX-License-Identifier: MIT
# 32-bit ARM, EABI with hardware floating point: little-endian, 64-bit
# fields 8-byte aligned (the record is 16 bytes), 64-bit arithmetic in pairs
# of registers.
set(KERN_RATE_TARGET_KIND qemu)
set(KERN_RATE_TARGET_SUMMARY "32-bit ARM, hard float")
set(KERN_RATE_TARGET_PROCESSOR armv7l)
set(KERN_RATE_TRIPLE arm-linux-gnueabihf)
set(KERN_RATE_QEMU qemu-arm)
set(KERN_RATE_TARGET_PACKAGES g++-arm-linux-gnueabihf qemu-user)
set(KERN_RATE_TARGET_FLAGS "")
set(KERN_RATE_TARGET_SYMBOLS "")
