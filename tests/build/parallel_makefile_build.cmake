# A clean tree configured with the Unix Makefiles generator builds every data
# file in one parallel make (cmake -DSOURCE=... -DWORK=... -DJOBS=... -P ...).
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -G "Unix Makefiles"
                        -DCMAKE_BUILD_TYPE=Release
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring with Unix Makefiles failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}" --target dist_data -j ${JOBS}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "parallel make of the data files failed:\n${out}")
endif()
set(expected TITLE1.DAT TITLE2.DAT ANIM.DAT teasreel.fon BOOM.WAV TEASREEL.WAV TEASREEL.DSM
             SOUND.CFG INFO1.DAT INFO5.DAT 00000001.DAT 00000013.DAT)
foreach(f ${expected})
  if(NOT EXISTS "${WORK}/dist/${f}")
    message(FATAL_ERROR "the parallel make left out ${f}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
