# SPDX-License-Identifier: MIT
# For the targets built with Debian's cross compilers and run under
# qemu-user.  Finds the compilers and the emulator, or names the Debian
# package to install, before anything is built.
#   In: KERN_RATE_TRIPLE (the GNU triple), KERN_RATE_QEMU (the emulator).

foreach(lang C CXX)
  if(lang STREQUAL "C")
    set(driver gcc)
  else()
    set(driver g++)
  endif()
  find_program(KERN_RATE_${lang}_CROSS ${KERN_RATE_TRIPLE}-${driver})
  if(NOT KERN_RATE_${lang}_CROSS)
    message(FATAL_ERROR "${KERN_RATE_TRIPLE}-${driver} is missing: "
      "install the Debian package ${driver}-${KERN_RATE_TRIPLE}")
  endif()
  set(CMAKE_${lang}_COMPILER ${KERN_RATE_${lang}_CROSS})
endforeach()

find_program(KERN_RATE_EMULATOR ${KERN_RATE_QEMU})
if(NOT KERN_RATE_EMULATOR)
  message(FATAL_ERROR "${KERN_RATE_QEMU} is missing: install the Debian package qemu-user")
endif()
# The target's own C and C++ libraries, from the cross compiler's packages.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KERN_RATE_EMULATOR} -L /usr/${KERN_RATE_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${KERN_RATE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
