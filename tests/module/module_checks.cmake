# SPDX-License-Identifier: MIT
# Checks on the module's archive as this build made it, for whichever target
# the toolchain names: its exact symbols, that kernel-side files are built
# like the module (KERN_RATE_KERNEL_SIDE_FILES), and what the target's
# kernel flags promise.
set(KERN_RATE_CHECK_SYMBOLS ${CMAKE_COMMAND} -DAR=${CMAKE_AR} -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF})
string(JOIN "|" extra_symbols ${KERN_RATE_TARGET_SYMBOLS})
add_test(NAME kern_rate_symbols
  COMMAND ${KERN_RATE_CHECK_SYMBOLS} -DEXPECTED=${PROJECT_SOURCE_DIR}/kern/kern_rate.symbols
    "-DEXTRA=${extra_symbols}"
    -DARCHIVE=$<TARGET_FILE:kern_rate> -P ${PROJECT_SOURCE_DIR}/cmake/check_symbols.cmake)

if(TARGET kern_rate_hosted_clock AND KERN_RATE_SCOPE STREQUAL "all")
  add_test(NAME hosted_clock_symbols
    COMMAND ${KERN_RATE_CHECK_SYMBOLS} -DEXPECTED=${PROJECT_SOURCE_DIR}/host/clock/hosted_clock.symbols
      -DARCHIVE=$<TARGET_FILE:kern_rate_hosted_clock> -P ${PROJECT_SOURCE_DIR}/cmake/check_symbols.cmake)
  add_test(NAME set_clock_symbols
    COMMAND ${KERN_RATE_CHECK_SYMBOLS} -DEXPECTED=${PROJECT_SOURCE_DIR}/host/clock/set_clock.symbols
      -DARCHIVE=$<TARGET_FILE:kern_rate_set_clock_archive> -P ${PROJECT_SOURCE_DIR}/cmake/check_symbols.cmake)
endif()

# The shared limits' compiled part keeps its -mcx16 and its atomics inside.
if(TARGET kern_rate_shared_limit AND KERN_RATE_SCOPE STREQUAL "all"
   AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  add_test(NAME shared_limit_symbols
    COMMAND ${KERN_RATE_CHECK_SYMBOLS} -DEXPECTED=${PROJECT_SOURCE_DIR}/host/shared/shared_limit.symbols
      -DARCHIVE=$<TARGET_FILE:kern_rate_shared_limit> -P ${PROJECT_SOURCE_DIR}/cmake/check_symbols.cmake)
endif()

add_test(NAME kernel_side_objects
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_objects.sh ${CMAKE_READELF} ${CMAKE_NM}
    $<TARGET_FILE:kern_rate> ${KERN_RATE_KERNEL_SIDE_FILES}
  COMMAND_EXPAND_LISTS)

if(KERN_RATE_TARGET_FORBIDDEN_INSTRUCTIONS)
  add_test(NAME kern_rate_general_registers_only
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_instructions.sh ${CMAKE_OBJDUMP}
      "${KERN_RATE_TARGET_FORBIDDEN_INSTRUCTIONS}" $<TARGET_FILE:kern_rate>)
endif()
if(KERN_RATE_TARGET_CHECK_IBT)
  add_test(NAME kern_rate_ibt
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_ibt.sh ${CMAKE_OBJDUMP} ${CMAKE_READELF}
      $<TARGET_FILE:kern_rate>)
endif()
