# SPDX-License-Identifier: MIT
# 64-bit RISC-V: little-endian, LP64.
set(KERN_RATE_TARGET_KIND qemu)
set(KERN_RATE_TARGET_SUMMARY "64-bit RISC-V")
set(KERN_RATE_TARGET_PROCESSOR riscv64)
set(KERN_RATE_TRIPLE riscv64-linux-gnu)
set(KERN_RATE_QEMU qemu-riscv64)
set(KERN_RATE_TARGET_PACKAGES g++-riscv64-linux-gnu qemu-user)
set(KERN_RATE_TARGET_FLAGS "")
set(KERN_RATE_TARGET_SYMBOLS "")
