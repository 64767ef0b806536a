# SPDX-License-Identifier: MIT
# Runs COMMAND (a |-separated list) and passes only when it fails with
# output that matches MESSAGE: a checker that stops failing fails this.
foreach(var COMMAND MESSAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "expect_failure: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" command "${COMMAND}")
execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err
  RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "expect_failure: succeeded, but should have failed:\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${MESSAGE}")
  message(FATAL_ERROR "expect_failure: failed without '${MESSAGE}':\n${out}${err}")
endif()
message(STATUS "expect_failure: failed as it should, with '${MESSAGE}'")
