# SPDX-License-Identifier: MIT
# Run by `cmake --install` (and CPack): writes the pkg-config files for the
# prefix being installed to.
#   In: KERN_RATE_PC_TEMPLATE_DIR, KERN_RATE_PC_SIDES, KERN_RATE_PC_LIBDIR and
#   KERN_RATE_PC_INCLUDEDIR as configured, PROJECT_VERSION;
#   CMAKE_INSTALL_PREFIX as installing sets it.
set(KERN_RATE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${KERN_RATE_PC_${dir}}")
    set(KERN_RATE_PC_${dir} "\${prefix}/${KERN_RATE_PC_${dir}}")
  endif()
endforeach()
string(REPLACE "\${prefix}" "${KERN_RATE_PC_PREFIX}" pc_dir "${KERN_RATE_PC_LIBDIR}/pkgconfig")
foreach(side IN LISTS KERN_RATE_PC_SIDES)
  set(pc_file "$ENV{DESTDIR}${pc_dir}/kern_rate-${side}.pc")
  message(STATUS "Installing: ${pc_file}")
  configure_file("${KERN_RATE_PC_TEMPLATE_DIR}/kern_rate-${side}.pc.in" "${pc_file}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_dir}/kern_rate-${side}.pc")
endforeach()
