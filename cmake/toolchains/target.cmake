# SPDX-License-Identifier: MIT
# The toolchain of any target named in targets/:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/target.cmake -DKERN_RATE_TARGET=NAME
# (scripts/target NAME does that, builds, and runs the tests).
#
# targets/NAME.cmake says what the target is, each setting on a line of its
# own so that the scripts can read it too:
#   KERN_RATE_TARGET_KIND      qemu: the module's suite, run under qemu-user;
#                              object: the module alone, compiled and checked;
#                              kernel: the same, with a kernel's flags
#   KERN_RATE_TARGET_SUMMARY   what it is, in a few words
#   KERN_RATE_TARGET_PROCESSOR CMAKE_SYSTEM_PROCESSOR
#   KERN_RATE_TRIPLE, KERN_RATE_QEMU   qemu: Debian's cross compiler and the emulator
#   KERN_RATE_CLANG_TARGET     object, and a kernel flavour clang compiles:
#                              clang's --target (else the host's g++)
#   KERN_RATE_TARGET_PACKAGES  the Debian packages that build and run it
#   KERN_RATE_TARGET_FLAGS     how that target's kernels compile the module
#   KERN_RATE_TARGET_SYMBOLS   what those flags add to the archive's symbols
#   KERN_RATE_TARGET_FORBIDDEN_INSTRUCTIONS, KERN_RATE_TARGET_CHECK_IBT,
#   KERN_RATE_THREADS_EMULATOR (optional)
if(NOT KERN_RATE_TARGET)
  message(FATAL_ERROR "target.cmake: name the target with -DKERN_RATE_TARGET=NAME (see targets/)")
endif()
set(target_file ${CMAKE_CURRENT_LIST_DIR}/../../targets/${KERN_RATE_TARGET}.cmake)
if(NOT EXISTS ${target_file})
  message(FATAL_ERROR "target.cmake: no target ${KERN_RATE_TARGET} in targets/")
endif()
# The checks CMake compiles while configuring read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KERN_RATE_TARGET)
include(${target_file})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KERN_RATE_TARGET_PROCESSOR})
if(KERN_RATE_TARGET_KIND STREQUAL "qemu")
  include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
  set(KERN_RATE_TARGET_SCOPE module-suite)
elseif(KERN_RATE_TARGET_KIND MATCHES "^(object|kernel)$")
  if(KERN_RATE_CLANG_TARGET)
    include(${CMAKE_CURRENT_LIST_DIR}/clang-object.cmake)
  else()
    # The host's own compiler, with the target's flags: objects are checked,
    # never linked into host programs.
    set(CMAKE_C_COMPILER gcc)
    set(CMAKE_CXX_COMPILER g++)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
  endif()
  set(KERN_RATE_TARGET_SCOPE module)
else()
  message(FATAL_ERROR "targets/${KERN_RATE_TARGET}.cmake: KERN_RATE_TARGET_KIND is "
    "'${KERN_RATE_TARGET_KIND}': qemu, object or kernel")
endif()
