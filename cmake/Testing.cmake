# SPDX-License-Identifier: MIT
# GoogleTest, and the one way this project adds a test program:
#   kern_rate_add_gtest(NAME SOURCES... [LIBRARIES...] [INCLUDES...]
#                       [EMULATOR command...] [TEST_SUFFIX suffix])
# builds NAME from the sources, links it with the libraries and GoogleTest's
# main, and registers each of its tests with CTest, run under the emulator
# when one is named (else the target's own, when cross-compiling).
if(CMAKE_CROSSCOMPILING)
  # GoogleTest built by the target's compiler, from the sources Debian ships.
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/googletest ${PROJECT_BINARY_DIR}/googletest)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
find_package(Threads REQUIRED)

function(kern_rate_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_SUFFIX" "SOURCES;LIBRARIES;INCLUDES;EMULATOR")
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(arg_EMULATOR AND CMAKE_CROSSCOMPILING)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${arg_EMULATOR}")
  endif()
  if(arg_TEST_SUFFIX)
    gtest_discover_tests(${name} TEST_SUFFIX ${arg_TEST_SUFFIX})
  else()
    gtest_discover_tests(${name})
  endif()
endfunction()
