# Writes one add_test per function of a QtTest program (its "-functions" list) into OUTPUT,
# each run on the Qt platform PLATFORM.
set(ENV{QT_QPA_PLATFORM} ${PLATFORM})
execute_process(COMMAND ${TEST_PROGRAM} -functions
    OUTPUT_VARIABLE functions RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TEST_PROGRAM} -functions failed (${result}): ${errors}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${functions}")
set(tests "")
foreach(function IN LISTS functions)
    string(REPLACE "()" "" function "${function}")
    string(APPEND tests
        "add_test(window.${function} \"${TEST_PROGRAM}\" ${function})\n"
        "set_tests_properties(window.${function} PROPERTIES "
        "ENVIRONMENT QT_QPA_PLATFORM=${PLATFORM} TIMEOUT 60)\n")
endforeach()
if(tests STREQUAL "")
    message(FATAL_ERROR "${TEST_PROGRAM} listed no test functions")
endif()
file(WRITE ${OUTPUT} "${tests}")
