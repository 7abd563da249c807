# The real viewer under Xvfb, driven with xdotool: start, pictures, keys,
# closing the window, signals. Each case starts its own X display.
foreach(case keys picture close signals display_lost)
  add_test(NAME real_viewer_${case}
           COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/real/viewer_test.py
                   ${DIST_DIR} ${case} ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(real_viewer_${case} PROPERTIES TIMEOUT 240 LABELS real
                       RESOURCE_LOCK real_display)
endforeach()
