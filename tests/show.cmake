# The slide cycle of the whole viewer on the simulated PC.
add_test(NAME show_slide_cycle
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/show/test_show.py
                 $<TARGET_FILE:teasreel-sim> ${DIST_DIR})
set_tests_properties(show_slide_cycle PROPERTIES TIMEOUT 1200)
