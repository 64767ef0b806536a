# SPDX-License-Identifier: MIT
# The Redis limits against a real redis-server, which each test starts on a
# Unix socket of its own; they skip, saying so, where none is installed.
if(NOT TARGET kern_rate_redis)
  return()
endif()
kern_rate_add_gtest(redis_limit_tests
  SOURCES redis/redis_limit_test.cpp redis/redis_server.cpp
    # The test's clock, for the checks the script is held to; the limits'
    # own fallback reads it too.
    ${PROJECT_SOURCE_DIR}/host/clock/set_clock.cpp
  # The URL parser's endpoints, tested as they are.
  INCLUDES ${PROJECT_SOURCE_DIR}/host/redis
  LIBRARIES kern_rate_redis PkgConfig::KERN_RATE_HIREDIS Threads::Threads)
kern_rate_add_gtest(redis_process_tests
  SOURCES redis/redis_processes_test.cpp redis/redis_server.cpp
  LIBRARIES kern_rate_redis PkgConfig::KERN_RATE_HIREDIS)
