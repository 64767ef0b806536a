# SPDX-License-Identifier: MIT
# 32-bit PowerPC, big-endian (SVR4 ABI): 64-bit fields 8-byte aligned.
# Object and symbols only.
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(KERN_RATE_CLANG_TARGET powerpc-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchains/clang-object.cmake)

# No PIC and no floating point, as 32-bit PowerPC kernels build.
set(KERN_RATE_TARGET_FLAGS -fno-pic -msoft-float)
set(KERN_RATE_TARGET_SYMBOLS "")
