# SPDX-License-Identifier: MIT
# Reads one toolchain file in script mode, so that a missing compiler or
# emulator is named, with its Debian package, before anything is built.
#   cmake -DKERN_RATE_TOOLCHAIN=cmake/toolchains/NAME.cmake -P check_tools.cmake
if(NOT DEFINED KERN_RATE_TOOLCHAIN)
  message(FATAL_ERROR "check_tools: KERN_RATE_TOOLCHAIN is not set")
endif()
include(${KERN_RATE_TOOLCHAIN})
