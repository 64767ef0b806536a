# SPDX-License-Identifier: MIT
# The C and C++ interfaces on the host.

# The C++ interface, in C++17 and C++20, through the test clock.
foreach(standard 17 20)
  kern_rate_add_gtest(limit_tests_cxx${standard}
    SOURCES cxx/limit_test.cpp cxx/limit_constant.cpp cxx/window_limit_test.cpp cxx/batch_test.cpp cxx/next_pass_test.cpp
      cxx/window_scale_test.cpp
    INCLUDES ${CMAKE_CURRENT_LIST_DIR}
    LIBRARIES kern_rate_host_headers kern_rate kern_rate_test_clock
    TEST_SUFFIX .cxx${standard})
  target_compile_options(limit_tests_cxx${standard} PRIVATE -Wold-style-cast)
  set_target_properties(limit_tests_cxx${standard} PROPERTIES CXX_STANDARD ${standard})
endforeach()
# A constant interval too large for the record must not compile.
add_test(NAME limit_rejects_constant_too_large
  COMMAND ${CMAKE_COMMAND} "-DMESSAGE=interval_out_of_range"
    "-DCOMMAND=${CMAKE_CXX_COMPILER}|-std=c++17|-fsyntax-only|-DKERN_RATE_TOO_LARGE|-I${PROJECT_SOURCE_DIR}/host/include|-I${PROJECT_SOURCE_DIR}/abi|${CMAKE_CURRENT_LIST_DIR}/cxx/limit_constant.cpp"
    -P ${PROJECT_SOURCE_DIR}/cmake/expect_failure.cmake)
# Below C++17 the headers say so first, rather than fail deep inside.
foreach(header limit.hpp shared_limit.hpp window_scale.hpp)
  add_test(NAME cxx14_is_told_${header}
    COMMAND ${CMAKE_COMMAND} "-DMESSAGE=needs C\\+\\+17 or later"
      "-DCOMMAND=${CMAKE_CXX_COMPILER}|-std=c++14|-fsyntax-only|-xc++|-I${PROJECT_SOURCE_DIR}/host/include|-I${PROJECT_SOURCE_DIR}/abi|${PROJECT_SOURCE_DIR}/host/include/kern_rate/${header}"
      -P ${PROJECT_SOURCE_DIR}/cmake/expect_failure.cmake)
endforeach()

kern_rate_add_gtest(set_clock_tests
  SOURCES set_clock_test.cpp
  LIBRARIES kern_rate_set_clock)

kern_rate_add_gtest(hosted_clock_tests
  SOURCES hosted_clock_test.cpp threads_test.cpp
  LIBRARIES kern_rate_host)

