# SPDX-License-Identifier: MIT
# What ships, as its users meet it.
add_test(NAME readme_requirements
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/readme/check_requirements.sh ${PROJECT_SOURCE_DIR})

add_test(NAME spdx_lines
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/licence/check_spdx.sh ${PROJECT_SOURCE_DIR})

# The layout stays applied: clang-format 14, as Debian 12 has it.
find_program(CLANG_FORMAT NAMES clang-format-14 clang-format REQUIRED)
add_test(NAME source_format
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/format/check_format.sh ${PROJECT_SOURCE_DIR} ${CLANG_FORMAT})

# The set-up a user meets first: the Debian packages, unpacked and used, and
# a build of the library and the tool with none of the test tools.
if(KERN_RATE_TEST_SETUP AND NOT KERN_RATE_INSTRUMENTED)
  add_test(NAME debian_packages
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/package/check.sh ${PROJECT_SOURCE_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/debian-packages ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
  add_test(NAME debian_packages_reproducible
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/package/check_reproducible.sh ${PROJECT_SOURCE_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/debian-reproducible ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
  add_test(NAME build_without_test_tools
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/package/check_without_test_tools.sh
      ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/without-test-tools
      ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER})
endif()

find_program(MANDOC mandoc REQUIRED)
foreach(page ratelimit.1 ratecheck.9 kern_rate_shared_limit.3 kern_rate_redis.3)
  add_test(NAME man_lint_${page}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/man/lint.sh ${MANDOC} ${PROJECT_SOURCE_DIR}/man
      ${CMAKE_CURRENT_BINARY_DIR}/man-${page} ${page})
endforeach()

# Kernel headers as consumers see them: through -I, under strict warnings,
# and after a header of the host's that defines some of the same macros.
add_library(kernel_headers_in_consumers OBJECT
  kernel/strict_consumer.c kernel/strict_consumer.cpp kernel/after_linux_stddef.c)
target_link_libraries(kernel_headers_in_consumers PRIVATE kern_rate_kernel)
target_compile_options(kernel_headers_in_consumers PRIVATE
  $<$<COMPILE_LANGUAGE:C>:-pedantic>
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)

# What only the shipped, uninstrumented build can show: the archive's exact
# symbol table, the source still parsing as C, and the installed package.
if(NOT KERN_RATE_INSTRUMENTED)
  # The checker must also refuse what is not the module: another archive, one
  # of LTO IR alone, one whose symbols are hidden.  Each must fail, by exit
  # status, with its reason.
  add_library(kern_rate_ir_only STATIC ${PROJECT_SOURCE_DIR}/kern/kern_rate.cpp)
  add_library(kern_rate_hidden STATIC ${PROJECT_SOURCE_DIR}/kern/kern_rate.cpp)
  foreach(fixture kern_rate_ir_only kern_rate_hidden)
    target_include_directories(${fixture} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/abi)
    target_compile_options(${fixture} PRIVATE -ffreestanding -nostdinc)
    set_target_properties(${fixture} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
  endforeach()
  target_compile_options(kern_rate_ir_only PRIVATE -flto
    $<$<CXX_COMPILER_ID:GNU>:-fno-fat-lto-objects>)
  target_compile_options(kern_rate_hidden PRIVATE -fvisibility=hidden)
  function(expect_rejection name reason)
    add_test(NAME check_symbols_rejects_${name}
      COMMAND ${CMAKE_COMMAND} "-DMESSAGE=${reason}"
        "-DCOMMAND=${CMAKE_COMMAND}|-DAR=${CMAKE_AR}|-DNM=${CMAKE_NM}|-DREADELF=${CMAKE_READELF}|-DEXPECTED=${PROJECT_SOURCE_DIR}/kern/kern_rate.symbols|-DARCHIVE=$<TARGET_FILE:kern_rate_${name}>|-P|${PROJECT_SOURCE_DIR}/cmake/check_symbols.cmake"
        -P ${PROJECT_SOURCE_DIR}/cmake/expect_failure.cmake)
  endfunction()
  expect_rejection(hosted_clock "missing: T oxelns_ratecheck")
  expect_rejection(ir_only "no machine code in kern_rate.cpp.o")
  expect_rejection(hidden "not of default visibility: oxelns_ratecheck")

  # The installed prefix, as a project outside this tree sees it, with the
  # libdir as GNUInstallDirs gives it, as Debian's multiarch lays it out, as
  # an absolute path, and as one installed with another --prefix.
  foreach(layout default multiarch absolute relocated)
    add_test(NAME installed_package_consumer_${layout}
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/consumer/check.sh ${layout}
        ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/consumer-${layout}
        ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER} ${CMAKE_BUILD_TYPE})
  endforeach()
endif()
