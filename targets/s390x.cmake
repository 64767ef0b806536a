# SPDX-License-Identifier: MIT
# 64-bit IBM Z: big-endian, LP64.  The module's suite runs under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KERN_RATE_TRIPLE s390x-linux-gnu)
set(KERN_RATE_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchains/debian-cross.cmake)

set(KERN_RATE_TARGET_FLAGS "")
set(KERN_RATE_TARGET_SYMBOLS "")
