# SPDX-License-Identifier: MIT
# 32-bit MIPS, big-endian (O32): 64-bit fields 8-byte aligned.  Object and
# symbols only.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(KERN_RATE_CLANG_TARGET mips-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchains/clang-object.cmake)

# The SVR4 PIC convention refers to _gp_disp; MIPS kernels build without it.
set(KERN_RATE_TARGET_FLAGS -fno-pic -mno-abicalls -msoft-float)
set(KERN_RATE_TARGET_SYMBOLS "")
