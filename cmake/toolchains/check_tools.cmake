# SPDX-License-Identifier: MIT
# Reads one target's toolchain in script mode, so that a missing compiler or
# emulator is named, with its Debian package, before anything is built.
#   cmake -DKERN_RATE_TARGET=NAME -P check_tools.cmake
include(${CMAKE_CURRENT_LIST_DIR}/target.cmake)
