# The window module exports its entry alone and defines none of the core's symbols: it takes
# them from the program that loads it, so that each (the lease table and its signal handler
# among them) exists once in the process.
#   cmake -D NM=... -D MODULE=daily-upload-window.so -D PROGRAM=daily-upload -P ModuleExports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${MODULE}
    OUTPUT_VARIABLE defined RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODULE} (${result}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${defined}")
set(exported "")
foreach(line IN LISTS lines)
    if(line STREQUAL "")
        continue()
    endif()
    string(REGEX REPLACE " .*" "" name "${line}")
    # What the linker itself defines in every shared object, and the type information that
    # the sanitizers' checks of dynamic types keep visible.
    if(NOT name MATCHES "^(__bss_start|_edata|_end|_init|_fini|_ZTI.*|_ZTS.*)$")
        list(APPEND exported "${name}")
    endif()
endforeach()
if(NOT exported STREQUAL "daily_upload_run_window")
    message(FATAL_ERROR "${MODULE} exports more than its entry: ${exported}")
endif()

# And it does use the core, from the program: the send is undefined in the module and
# defined, exported, in the program.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
    OUTPUT_VARIABLE undefined)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${PROGRAM}
    OUTPUT_VARIABLE program)
string(REGEX MATCH "(^|\n)(_Z10SendUpload[^ ]*) " found "${undefined}")
if(NOT found)
    message(FATAL_ERROR "${MODULE} does not take SendUpload from the program")
endif()
string(FIND "${program}" "${CMAKE_MATCH_2} T" exportedByProgram)
if(exportedByProgram EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} does not export ${CMAKE_MATCH_2}")
endif()
