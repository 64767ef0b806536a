# SPDX-License-Identifier: MIT
# Fails unless ARCHIVE (members unpacked with AR; or one object) is what a linker can use as the module: every member
# holds machine code (not only LTO IR), its global symbols as NM lists them
# are exactly those in EXPECTED ("TYPE name" lines; T defined, U referenced,
# # comments) plus EXTRA ("TYPE name" entries separated by |, what a target's
# ABI or kernel flags add), and every global symbol has default visibility.
foreach(var AR NM READELF ARCHIVE EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_symbols: ${var} is not set")
  endif()
endforeach()

function(run_tool output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE listing ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_symbols: ${ARGN} failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(${output} "${lines}" PARENT_SCOPE)
endfunction()

# Machine code: each member is an ELF object whose .text sections add up to
# more than nothing.  Clang's LTO bitcode is no ELF at all (and some readelf
# builds pass over it in silence); g++'s leaves an empty .text beside
# .gnu.lto_* sections.
# A directory of its own, since tests may check one archive at once.
get_filename_component(archive_name "${ARCHIVE}" NAME)
string(RANDOM LENGTH 12 run)
set(members_dir "${CMAKE_CURRENT_BINARY_DIR}/check_symbols.${archive_name}.${run}")
file(REMOVE_RECURSE "${members_dir}")
file(MAKE_DIRECTORY "${members_dir}")
get_filename_component(archive_path "${ARCHIVE}" ABSOLUTE)
file(READ "${archive_path}" magic LIMIT 4 HEX)
if(magic STREQUAL "7f454c46")
  # A single object, as a kernel build leaves it.
  file(COPY "${archive_path}" DESTINATION "${members_dir}")
else()
  execute_process(COMMAND "${AR}" x "${archive_path}" WORKING_DIRECTORY "${members_dir}"
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_symbols: ${AR} x ${ARCHIVE} failed: ${errors}")
  endif()
endif()
file(GLOB members "${members_dir}/*")
set(problems "")
if(NOT members)
  list(APPEND problems "no members in ${ARCHIVE}")
endif()
foreach(member IN LISTS members)
  get_filename_component(member_name "${member}" NAME)
  file(READ "${member}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    list(APPEND problems "no machine code in ${member_name}: not an ELF object (LTO IR only?)")
    continue()
  endif()
  run_tool(sections "${READELF}" -S -W "${member}")
  set(code 0)
  foreach(line IN LISTS sections)
    if(line MATCHES "^ *\\[ *[0-9]+\\] (\\.text[^ ]*) +PROGBITS +[0-9a-f]+ [0-9a-f]+ ([0-9a-f]+) ")
      math(EXPR code "${code} + 0x${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(code EQUAL 0)
    list(APPEND problems "no machine code in ${member_name}: its .text is empty (LTO IR only?)")
  endif()
endforeach()
file(REMOVE_RECURSE "${members_dir}")

# nm -P prints "name type [value size]", plus a header line per member.
run_tool(lines "${NM}" -g -P "${ARCHIVE}")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ :]+) ([A-Za-z])( |$)")
    list(APPEND actual "${CMAKE_MATCH_2} ${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS "${EXPECTED}" expected REGEX "^[^#]")
if(DEFINED EXTRA AND NOT EXTRA STREQUAL "")
  string(REPLACE "|" ";" extra "${EXTRA}")
  list(APPEND expected ${extra})
endif()

list(SORT actual)
list(REMOVE_DUPLICATES actual)
list(SORT expected)
set(unexpected ${actual})
list(REMOVE_ITEM unexpected ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
foreach(sym IN LISTS unexpected)
  list(APPEND problems "unexpected: ${sym}")
endforeach()
foreach(sym IN LISTS missing)
  list(APPEND problems "missing: ${sym}")
endforeach()

# A hidden symbol still lists as T, but no other object can link to it.  A
# hidden reference (__dso_handle, which the start files define) is no export.
run_tool(symbols "${READELF}" -s -W "${ARCHIVE}")
foreach(line IN LISTS symbols)
  if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9a-fx]+ [A-Z_]+ +(GLOBAL|WEAK) +([A-Z_]+) +([^ ]+) ([^ ]+)$"
     AND NOT CMAKE_MATCH_2 STREQUAL "DEFAULT" AND NOT CMAKE_MATCH_3 STREQUAL "UND")
    list(APPEND problems "not of default visibility: ${CMAKE_MATCH_4} (${CMAKE_MATCH_2})")
  endif()
endforeach()

if(problems)
  foreach(problem IN LISTS problems)
    message("${problem}")
  endforeach()
  message(FATAL_ERROR "check_symbols: ${ARCHIVE} does not match ${EXPECTED}")
endif()
message(STATUS "check_symbols: ${ARCHIVE} matches ${EXPECTED}")
