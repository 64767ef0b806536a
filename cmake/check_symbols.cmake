# Fails unless the global symbols of ARCHIVE, as NM lists them, are exactly
# those in EXPECTED ("TYPE name" lines; T defined, U referenced, # comments).
foreach(var NM ARCHIVE EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_symbols: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -g -P "${ARCHIVE}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_symbols: ${NM} failed on ${ARCHIVE}")
endif()

# nm -P prints "name type [value size]", plus a header line per member.
set(actual "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ :]+) ([A-Za-z])( |$)")
    list(APPEND actual "${CMAKE_MATCH_2} ${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS "${EXPECTED}" expected REGEX "^[^#]")

list(SORT actual)
list(REMOVE_DUPLICATES actual)
list(SORT expected)
set(unexpected ${actual})
list(REMOVE_ITEM unexpected ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})

if(unexpected OR missing)
  foreach(sym IN LISTS unexpected)
    message("unexpected: ${sym}")
  endforeach()
  foreach(sym IN LISTS missing)
    message("missing: ${sym}")
  endforeach()
  message(FATAL_ERROR "check_symbols: ${ARCHIVE} does not match ${EXPECTED}")
endif()
message(STATUS "check_symbols: ${ARCHIVE} matches ${EXPECTED}")
