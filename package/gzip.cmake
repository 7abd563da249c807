# cmake -DSOURCE=FILE -DOUTPUT=FILE.gz -P gzip.cmake: gzip -9n without a shell,
# so that every generator runs it alike (-n: no name or time inside).
execute_process(COMMAND gzip -9nc ${SOURCE} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip ${SOURCE}: ${failed}")
endif()
