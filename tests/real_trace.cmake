# The real desktop viewer held to the simulated PC over the whole show (about
# 40 s): the same key script, its trace (TEASREEL_TRACE) against teasreel-sim's
# log, the animation's length and the boom heard on a sound server. Label
# timing: it checks the wall clock, so it is not run again under the sanitizers.
add_test(NAME real_trace_desktop
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/real/trace_test.py ${DIST_DIR}
                 ${CMAKE_CURRENT_SOURCE_DIR}/real/show_keys.txt)
set_tests_properties(real_trace_desktop PROPERTIES TIMEOUT 240 LABELS "real;timing"
                     RESOURCE_LOCK real_display)
