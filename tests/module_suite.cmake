# SPDX-License-Identifier: MIT
# The module's suite: all a build for another target runs.
# Kernel-side test code, compiled exactly like the module.
add_library(timeval_probe OBJECT kernel/timeval_probe.cpp)
target_link_libraries(timeval_probe PRIVATE kern_rate_module_flags)

add_library(c_caller_object OBJECT kernel/c_caller.c)
target_link_libraries(c_caller_object PRIVATE kern_rate_module_flags)
add_executable(c_caller $<TARGET_OBJECTS:c_caller_object>)
target_link_libraries(c_caller PRIVATE kern_rate)
add_test(NAME c_caller COMMAND c_caller)

add_library(kern_rate_test_clock STATIC support/test_clock.cpp)
target_link_libraries(kern_rate_test_clock PUBLIC kern_rate_host_headers)

# The archive a user links, then the test clock in place of the hosted one.
kern_rate_add_gtest(kern_rate_tests
  SOURCES timeval_test.cpp ratecheck_test.cpp ppsratecheck_test.cpp
  LIBRARIES kern_rate_host_headers kern_rate kern_rate_test_clock timeval_probe)

add_library(kern_rate_oracle STATIC oracle/reference_model.cpp oracle/oracle.cpp)
target_include_directories(kern_rate_oracle PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kern_rate_oracle PUBLIC kern_rate_host_headers)

kern_rate_add_gtest(differential_tests
  SOURCES oracle/differential_test.cpp
  LIBRARIES kern_rate_oracle kern_rate_host_headers kern_rate kern_rate_test_clock timeval_probe)

# The archive and the kernel-side objects as this target's compiler made
# them; sanitizers would add references of their own.
if(NOT KERN_RATE_INSTRUMENTED)
  # The module's source must keep parsing as C; built, never linked.
  add_library(kern_rate_as_c OBJECT kernel/kern_rate_as_c.c)
  target_link_libraries(kern_rate_as_c PRIVATE kern_rate_module_flags)

  # A caller of ratecheck alone: --gc-sections must drop ppsratecheck.
  add_library(ratecheck_only_object OBJECT kernel/ratecheck_only.c)
  target_link_libraries(ratecheck_only_object PRIVATE kern_rate_module_flags)
  add_executable(ratecheck_only $<TARGET_OBJECTS:ratecheck_only_object>)
  target_link_libraries(ratecheck_only PRIVATE kern_rate)
  target_link_options(ratecheck_only PRIVATE -Wl,--gc-sections)
  add_test(NAME gc_sections_drops_unused_check
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/kernel/check_gc_sections.sh
      ${CMAKE_NM} $<TARGET_FILE:ratecheck_only>)

  set(KERN_RATE_KERNEL_SIDE_FILES
    $<TARGET_OBJECTS:timeval_probe> $<TARGET_OBJECTS:c_caller_object>
    $<TARGET_OBJECTS:kern_rate_as_c> $<TARGET_OBJECTS:ratecheck_only_object>)
  include(module/module_checks.cmake)
endif()

# The shared limits, raced by threads on a clock that orders every reading.
# A target whose emulator cannot race threads names another way to run them.
kern_rate_add_gtest(shared_limit_tests
  SOURCES shared/shared_limit_test.cpp shared/tick_clock.cpp shared/tally_test.cpp
  INCLUDES ${PROJECT_SOURCE_DIR}/host/shared
  LIBRARIES kern_rate_shared_limit Threads::Threads
  EMULATOR ${KERN_RATE_THREADS_EMULATOR})

# The shared limits in memory that forked processes share, on the hosted clock.
kern_rate_add_gtest(shared_limit_process_tests
  SOURCES shared/processes_test.cpp
  LIBRARIES kern_rate_shared_limit Threads::Threads
  EMULATOR ${KERN_RATE_THREADS_EMULATOR})

# On an x86-64 processor without cmpxchg16b, as qemu's oldest model is, the
# per-second limit takes the busy-mark path it falls back to.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND NOT CMAKE_CROSSCOMPILING
   AND NOT KERN_RATE_INSTRUMENTED)
  find_program(QEMU_X86_64 qemu-x86_64 REQUIRED)
  add_test(NAME shared_limits_without_cmpxchg16b
    COMMAND ${QEMU_X86_64} -cpu qemu64,-cx16 $<TARGET_FILE:shared_limit_tests>)
  # And forked across the busy marks.
  add_test(NAME shared_limit_processes_without_cmpxchg16b
    COMMAND ${QEMU_X86_64} -cpu qemu64,-cx16 $<TARGET_FILE:shared_limit_process_tests>)
endif()


# The module against the reference model, on inputs libFuzzer chooses.
if(KERN_RATE_FUZZ)
  add_executable(kern_rate_fuzzer fuzz/kern_rate_fuzzer.cpp)
  target_link_libraries(kern_rate_fuzzer PRIVATE
    kern_rate_oracle kern_rate_host_headers kern_rate kern_rate_test_clock)
  target_link_options(kern_rate_fuzzer PRIVATE -fsanitize=fuzzer)
endif()
