# Runs a libFuzzer target once over its kept inputs (cmake -DTARGET=... -DCORPUS=...
# -DARTIFACTS=folder for a crashing input -P replay_corpus.cmake, from the folder the corpus path is relative to) and
# fails on a sanitizer report, a crash, or a run that stopped before it had
# tried every input.
execute_process(COMMAND ${TARGET} -runs=0 -artifact_prefix=${ARTIFACTS}/ ${CORPUS}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET} ended with ${result}")
endif()
file(GLOB inputs ${CORPUS}/*)
list(LENGTH inputs count)
string(REGEX MATCH "Done ([0-9]+) runs" done "${out}")
if(NOT done OR CMAKE_MATCH_1 LESS count)
  message(FATAL_ERROR "${TARGET} ran ${CMAKE_MATCH_1} inputs of the ${count} kept in ${CORPUS}")
endif()
