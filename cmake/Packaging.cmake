# SPDX-License-Identifier: MIT
# Installs a prefix that consumers use without this tree: the two archives,
# the kernel headers under their own include root (never include/sys, where
# they would shadow the host's), the host header, the tool and its pages, a
# CMake package and a pkg-config file for each side, and the licence.  Two
# components: "tool" (ratelimit and its page) and "dev" (everything else).
include(CMakePackageConfigHelpers)

set(KERN_RATE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kern_rate)
set(KERN_RATE_WITH_REDIS OFF)
if(TARGET kern_rate_redis)
  set(KERN_RATE_WITH_REDIS ON)
endif()
set(KERN_RATE_KERNEL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kern_rate-kernel)

install(TARGETS kern_rate kern_rate_kernel kern_rate_hosted_clock
                kern_rate_host_headers kern_rate_host kern_rate_shared_limit
                kern_rate_set_clock_archive kern_rate_set_clock
  EXPORT kern_rateTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# The limits a fleet shares, when built: they need hiredis, which the
# package files then ask for.
set(KERN_RATE_PC_REDIS "")
if(TARGET kern_rate_redis)
  install(TARGETS kern_rate_redis EXPORT kern_rateTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/host/include/kern_rate/redis_limit.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kern_rate COMPONENT dev)
  set(KERN_RATE_PC_REDIS redis)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sys
  DESTINATION ${KERN_RATE_KERNEL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/host/include/kern_rate/kern_rate.h
    ${PROJECT_SOURCE_DIR}/host/include/kern_rate/limit.hpp
    ${PROJECT_SOURCE_DIR}/host/include/kern_rate/window_scale.hpp
    ${PROJECT_SOURCE_DIR}/host/include/kern_rate/shared_limit.hpp
    ${PROJECT_SOURCE_DIR}/host/include/kern_rate/shared_limit.h
    ${PROJECT_SOURCE_DIR}/host/include/kern_rate/set_clock.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kern_rate COMPONENT dev)
# Both include roots hold the layout that both sides check their record against.
foreach(root ${KERN_RATE_KERNEL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/abi/kern_rate/timeval_layout.h
    DESTINATION ${root}/kern_rate COMPONENT dev)
endforeach()
install(TARGETS ratelimit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
# Where bash-completion and Debian's zsh look for completions.
install(FILES ${PROJECT_SOURCE_DIR}/tools/ratelimit/completion/ratelimit.bash
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  RENAME ratelimit COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/tools/ratelimit/completion/_ratelimit
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions COMPONENT tool)

# Debian's packages carry the licence as their copyright files, and gzipped
# manual pages; a plain install has LICENSE and the pages as they are.
if(KERN_RATE_DEBIAN)
  include(${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/man/ratelimit.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/man/ratecheck.9
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man9 COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/man/kern_rate_shared_limit.3
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
  if(TARGET kern_rate_redis)
    install(FILES ${PROJECT_SOURCE_DIR}/man/kern_rate_redis.3
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
endif()

install(EXPORT kern_rateTargets
  NAMESPACE kern_rate::
  DESTINATION ${KERN_RATE_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kern_rateConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kern_rateConfig.cmake
  INSTALL_DESTINATION ${KERN_RATE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kern_rateConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/kern_rateConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kern_rateConfigVersion.cmake
  DESTINATION ${KERN_RATE_CMAKE_DIR} COMPONENT dev)

# The pkg-config files are written when installing, for the prefix installed
# to (cmake --install --prefix, and under DESTDIR): paths as pkg-config
# should print them, so that /usr/include and the libdir under /usr are
# known as the system's and left out.  An absolute libdir or includedir is
# written as it stands.
install(CODE "
  set(KERN_RATE_PC_TEMPLATE_DIR \"${CMAKE_CURRENT_LIST_DIR}\")
  set(KERN_RATE_PC_SIDES kernel host shared set-clock ${KERN_RATE_PC_REDIS})
  set(KERN_RATE_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(KERN_RATE_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install_pkgconfig.cmake\")
" COMPONENT dev)
