# SPDX-License-Identifier: MIT
# 32-bit ARM, EABI with hardware floating point: little-endian, 64-bit
# fields 8-byte aligned (the record is 16 bytes), 64-bit arithmetic in pairs
# of registers.  The module's suite runs under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KERN_RATE_TRIPLE arm-linux-gnueabihf)
set(KERN_RATE_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchains/debian-cross.cmake)

set(KERN_RATE_TARGET_FLAGS "")
set(KERN_RATE_TARGET_SYMBOLS "")
