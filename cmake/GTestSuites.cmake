# A test program's cases run as one ctest test per test suite, each a run of
# the program filtered to that suite: a test process costs about half a
# second before its first case under the sanitizers, so one process per
# case spent more time starting than testing. Every case still runs, and
# gtest names each one that fails in the test's output.
#
# Two halves: tolvo_discover_gtest_suites (configure time) registers a file
# that ctest includes; that file has the program's suites listed again when
# the program is newer than the last list (this script, run with -P), then
# adds a test per suite with the given properties.
#   tolvo_discover_gtest_suites(<target> [LAUNCHER <command>...]
#                               [ENVIRONMENT <entry>] [TIMEOUT <s>]
#                               [LABELS <label>...])
# LAUNCHER runs before the program (the program and its filter are its
# arguments).
# A suite's COST is its number of cases, so a fresh tree starts the larger
# suites first.

if(CMAKE_SCRIPT_MODE_FILE)
  # Test-time half: lists PROGRAM's suites into OUTPUT as a CMake script that
  # sets tolvo_suites and, per suite, tolvo_cases_<suite>.
  execute_process(
    COMMAND "${PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${status}):\n${errors}")
  endif()
  # A suite line has no indent and ends in "." (maybe followed by a comment
  # naming a type parameter); each indented line under it is one case.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "set(tolvo_suites)\n")
  set(suite "")
  set(cases 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      if(NOT suite STREQUAL "")
        string(APPEND script "set([==[tolvo_cases_${suite}]==] ${cases})\n")
      endif()
      set(suite "${CMAKE_MATCH_1}")
      set(cases 0)
      string(APPEND script "list(APPEND tolvo_suites [==[${suite}]==])\n")
    elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
      math(EXPR cases "${cases} + 1")
    endif()
  endforeach()
  if(NOT suite STREQUAL "")
    string(APPEND script "set([==[tolvo_cases_${suite}]==] ${cases})\n")
  endif()
  file(WRITE "${OUTPUT}" "${script}")
  return()
endif()

set(TOLVO_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tolvo_discover_gtest_suites target)
  cmake_parse_arguments(ARG "" "ENVIRONMENT;TIMEOUT" "LAUNCHER;LABELS" ${ARGN})
  # Each value in brackets: a bracket argument is never split at ";", so the
  # labels stay one list value.
  set(properties "")
  foreach(property ENVIRONMENT TIMEOUT LABELS)
    if(DEFINED ARG_${property})
      string(APPEND properties " ${property} [==[${ARG_${property}}]==]")
    endif()
  endforeach()
  set(launcher "")
  foreach(word IN LISTS ARG_LAUNCHER)
    string(APPEND launcher "[==[${word}]==] ")
  endforeach()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GENERATE OUTPUT ${base}_suites_include.cmake CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${base}_suites.cmake]==])
if(NOT EXISTS \"\${program}\")
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
if(NOT EXISTS \"\${list_file}\" OR NOT \"\${list_file}\" IS_NEWER_THAN \"\${program}\")
  execute_process(COMMAND [==[${CMAKE_COMMAND}]==]
    \"-DPROGRAM=\${program}\" [==[-DWORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}]==]
    \"-DOUTPUT=\${list_file}\" -P [==[${TOLVO_GTEST_SUITES_SCRIPT}]==]
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE \"\${list_file}\")
    add_test([==[${target}_NOT_LISTED]==] [==[${target}_NOT_LISTED]==])
    return()
  endif()
endif()
include(\"\${list_file}\")
foreach(suite IN LISTS tolvo_suites)
  add_test(\"\${suite}\" ${launcher}\"\${program}\" \"--gtest_filter=\${suite}.*\")
  set_tests_properties(\"\${suite}\" PROPERTIES
    WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
    COST \"\${tolvo_cases_\${suite}}\"${properties})
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_suites_include.cmake)
endfunction()
