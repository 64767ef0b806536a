# SPDX-License-Identifier: MIT
# 64-bit ARM: little-endian, LP64.  The module's suite runs under
# qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KERN_RATE_TRIPLE aarch64-linux-gnu)
set(KERN_RATE_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchains/debian-cross.cmake)

set(KERN_RATE_TARGET_FLAGS "")
set(KERN_RATE_TARGET_SYMBOLS "")
