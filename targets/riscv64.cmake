# SPDX-License-Identifier: MIT
# 64-bit RISC-V: little-endian, LP64.  The module's suite runs under
# qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(KERN_RATE_TRIPLE riscv64-linux-gnu)
set(KERN_RATE_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchains/debian-cross.cmake)

set(KERN_RATE_TARGET_FLAGS "")
set(KERN_RATE_TARGET_SYMBOLS "")
