# Registers one test per GoogleTest suite of a test binary, listed when ctest starts.
#
# Each test process pays about a third of a second before its first test under the
# sanitizers (registering close to a million instrumented globals), while most tests take
# less than that; one process per suite instead of one per test cuts the run's CPU time by
# more than half. A suite's tests run in one process in the order written, as they do when the
# binary is run by hand.
#
# ctest starts the tests of the highest COST first. A fresh clone has no record of how long
# each took, so the slow suites, which take most of the run, would otherwise start wherever
# they fall and finish alone at its end.
#
#   orvane_add_test_suites(<target> [TIMEOUT <seconds>] [COST <weight>] [LABELS <label>...])
function(orvane_add_test_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 1)
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT "
set(binary \"$<TARGET_FILE:${target}>\")
execute_process(COMMAND \"\${binary}\" --gtest_list_tests
  WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR \"cannot list the tests of \${binary}: \${status}\")
endif()
string(REGEX MATCHALL \"(^|\\n)[A-Za-z0-9_/]+\\\\.\" suites \"\${listing}\")
foreach(suite IN LISTS suites)
  string(STRIP \"\${suite}\" suite)
  string(REGEX REPLACE \"\\\\.$\" \"\" suite \"\${suite}\")
  add_test(\"\${suite}\" \"\${binary}\" \"--gtest_filter=\${suite}.*\")
  set_tests_properties(\"\${suite}\" PROPERTIES
    WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\" TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST}
    LABELS \"${ARG_LABELS}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
