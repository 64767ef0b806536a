# Installs a prefix that consumers use without this tree: the two archives,
# the kernel headers under their own include root (never include/sys, where
# they would shadow the host's), the host header, the tool and its pages, a
# CMake package and a pkg-config file for each side.
include(CMakePackageConfigHelpers)

set(KERN_RATE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kern_rate)
set(KERN_RATE_KERNEL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kern_rate/kernel)

install(TARGETS kern_rate kern_rate_kernel kern_rate_hosted_clock
                kern_rate_host_headers kern_rate_host
  EXPORT kern_rateTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sys
  DESTINATION ${KERN_RATE_KERNEL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/host/include/kern_rate/kern_rate.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kern_rate)
install(TARGETS ratelimit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/ratelimit.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/ratecheck.9
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man9)

install(EXPORT kern_rateTargets
  NAMESPACE kern_rate::
  DESTINATION ${KERN_RATE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kern_rateConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kern_rateConfig.cmake
  INSTALL_DESTINATION ${KERN_RATE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kern_rateConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/kern_rateConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kern_rateConfigVersion.cmake
  DESTINATION ${KERN_RATE_CMAKE_DIR})

foreach(side kernel host)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kern_rate-${side}.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/kern_rate-${side}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kern_rate-${side}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
