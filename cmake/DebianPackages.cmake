# SPDX-License-Identifier: MIT
# Two Debian packages from one build, with `cpack -G DEB` (or the package
# preset): kern-rate, the tool and its page, and kern-rate-dev, the archives,
# headers, CMake and pkg-config files and ratecheck(9).  Each has the
# copyright file and changelog where Debian keeps them, and gzipped pages.
find_program(GZIP gzip REQUIRED)

set(KERN_RATE_DEBIAN_PACKAGES tool:kern-rate dev:kern-rate-dev)
set(debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${debian_dir})

# Maximal compression, no time stamp: what Debian checks for.
function(kern_rate_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY KERN_RATE_DEBIAN_FILES ${output})
endfunction()

configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debian_dir}/changelog @ONLY)
kern_rate_gzip(${debian_dir}/changelog ${debian_dir}/changelog.Debian.gz)
kern_rate_gzip(${PROJECT_SOURCE_DIR}/man/ratelimit.1 ${debian_dir}/ratelimit.1.gz)
kern_rate_gzip(${PROJECT_SOURCE_DIR}/man/ratecheck.9 ${debian_dir}/ratecheck.9.gz)
kern_rate_gzip(${PROJECT_SOURCE_DIR}/man/kern_rate_shared_limit.3
  ${debian_dir}/kern_rate_shared_limit.3.gz)
if(TARGET kern_rate_redis)
  kern_rate_gzip(${PROJECT_SOURCE_DIR}/man/kern_rate_redis.3 ${debian_dir}/kern_rate_redis.3.gz)
endif()
get_property(debian_files GLOBAL PROPERTY KERN_RATE_DEBIAN_FILES)
add_custom_target(kern_rate_debian_files ALL DEPENDS ${debian_files})

install(FILES ${debian_dir}/ratelimit.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${debian_dir}/ratecheck.9.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man9 COMPONENT dev)
install(FILES ${debian_dir}/kern_rate_shared_limit.3.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
if(TARGET kern_rate_redis)
  install(FILES ${debian_dir}/kern_rate_redis.3.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
endif()
# Debian strips .comment, which every object and the start files carry (the
# compiler's name), from what it ships; objcopy keeps archives deterministic.
find_program(KERN_RATE_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
set(shipped_binaries
    "tool:${CMAKE_INSTALL_BINDIR}/ratelimit"
    "dev:${CMAKE_INSTALL_LIBDIR}/libkern_rate.a"
    "dev:${CMAKE_INSTALL_LIBDIR}/libkern_rate_hosted_clock.a"
    "dev:${CMAKE_INSTALL_LIBDIR}/libkern_rate_shared_limit.a"
    "dev:${CMAKE_INSTALL_LIBDIR}/libkern_rate_set_clock.a")
if(TARGET kern_rate_redis)
  list(APPEND shipped_binaries "dev:${CMAKE_INSTALL_LIBDIR}/libkern_rate_redis.a")
endif()
foreach(entry IN LISTS shipped_binaries)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 file)
  install(CODE "execute_process(COMMAND \"${KERN_RATE_OBJCOPY}\" --enable-deterministic-archives
      --remove-section=.comment \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
    COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component})
endforeach()

foreach(entry IN LISTS KERN_RATE_DEBIAN_PACKAGES)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${debian_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kern-rate)
set(CPACK_PACKAGE_VENDOR "The kern_rate developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KERN_RATE_DEBIAN_MAINTAINER}")
if(KERN_RATE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KERN_RATE_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE kern-rate)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "line filter that passes lines at a limited rate
ratelimit copies lines from files, standard input or a command it runs to
standard output or a log file, at most N in each window of a span from 1 ms
to 100 days, or at most one per interval, for the whole stream or per key
(with limits of their own for classes of keys), and reports how many lines
it held back; or, with --wait, holds each line until its turn and drops
none. It is built on the kern_rate module's two checks.")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# A program built on the archives compiles against the C library's headers;
# one on the Redis limits links hiredis.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev | libc-dev")
if(TARGET kern_rate_redis)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libhiredis-dev")
endif()
set(CPACK_COMPONENT_DEV_DESCRIPTION "rate checks for kernel code and host programs (development files)
kern_rate is a small rate-limiting module for kernel code: ratecheck lets
an event through once per minimum interval, ppsratecheck at most N times in
each one-second window, on records the caller owns, with no lock and no
allocation. This package has the module's static archive with its kernel
headers, the host-side C and C++ headers with limits over windows of any
span from 1 ms to 100 days, limits that threads and processes share, limits
that a fleet shares on a Redis server, a hosted clock, a clock a test sets,
and CMake and pkg-config files.")

# Reproducible: every time stamp in the packages is SOURCE_DATE_EPOCH, from
# the environment of cpack or else the last commit's time.
set(KERN_RATE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(KERN_RATE_SOURCE_DATE_EPOCH STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE KERN_RATE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/CPackProjectConfig.cmake.in
  ${debian_dir}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${debian_dir}/CPackProjectConfig.cmake)

include(CPack)
