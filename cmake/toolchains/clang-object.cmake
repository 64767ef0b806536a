# SPDX-License-Identifier: MIT
# For the targets whose objects are only compiled and checked, with clang
# as the cross compiler: the module is freestanding, so no target libc is
# needed.
#   In: KERN_RATE_CLANG_TARGET (clang's --target).
find_program(KERN_RATE_CLANG clang)
find_program(KERN_RATE_CLANGXX clang++)
if(NOT KERN_RATE_CLANG OR NOT KERN_RATE_CLANGXX)
  message(FATAL_ERROR "clang is missing: install the Debian package clang")
endif()
set(CMAKE_C_COMPILER ${KERN_RATE_CLANG})
set(CMAKE_CXX_COMPILER ${KERN_RATE_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${KERN_RATE_CLANG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${KERN_RATE_CLANG_TARGET})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
