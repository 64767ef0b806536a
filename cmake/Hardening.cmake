# SPDX-License-Identifier: MIT
# The hardening a distribution builds its programs with, for the one that
# ships: the tool.  The module keeps its own flags (kern/CMakeLists.txt),
# and the archives theirs.  On in optimised builds, since _FORTIFY_SOURCE
# needs optimisation; a Debian package build adds what dpkg-buildflags
# gives with hardening=+all.
include(CheckCXXCompilerFlag)

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT KERN_RATE_INSTRUMENTED)
  set(hardening_default ON)
else()
  set(hardening_default OFF)
endif()
option(KERN_RATE_HARDENING "Build the tool with the distributions' hardening flags"
  ${hardening_default})

add_library(kern_rate_hardening INTERFACE)
if(NOT KERN_RATE_HARDENING)
  return()
endif()

set(compile_flags -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection
  -fcf-protection -Wformat -Werror=format-security)
set(link_flags -Wl,-z,relro -Wl,-z,now)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(KERN_RATE_DEBIAN AND DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # Optimisation, debug information and path maps are the build's own.
    list(FILTER flags EXCLUDE REGEX "^(-g|-O.*|-ffile-prefix-map=.*)$")
    if(kind STREQUAL "LDFLAGS")
      list(APPEND link_flags ${flags})
    else()
      list(APPEND compile_flags ${flags})
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES compile_flags)
list(REMOVE_DUPLICATES link_flags)

# A code generation flag this compiler or target does not take
# (-fcf-protection off x86) is left out, not an error.
foreach(flag IN LISTS compile_flags)
  set(has ON)
  if(flag MATCHES "^-f")
    string(MAKE_C_IDENTIFIER "KERN_RATE_HAS${flag}" has)
    check_cxx_compiler_flag(${flag} ${has})
  endif()
  if(${has})
    target_compile_options(kern_rate_hardening INTERFACE ${flag})
  endif()
endforeach()
target_link_options(kern_rate_hardening INTERFACE ${link_flags})
# A position-independent executable by the build's word, not the compiler's
# default: CMake links with -pie where it is supported.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
