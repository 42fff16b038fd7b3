# cmake -D INPUT=file -D OUTPUT=file.gz -P Gzip.cmake: compresses without a name or a time
# stamp in the header, so the same page gives the same bytes.
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9 -n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "gzip failed on ${INPUT}")
endif()
