# The real viewer under Xvfb, driven with xdotool: start, pictures, keys,
# closing the window, signals. Each case starts its own X display.
foreach(case keys picture close signals display_lost)
  add_test(NAME real_viewer_${case}
           COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/real/viewer_test.py
                   ${DIST_DIR} ${case} ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(real_viewer_${case} PROPERTIES TIMEOUT 240 LABELS real
                       RESOURCE_LOCK real_display)
endforeach()

# The desktop's key translation, without a display.
add_executable(sdl_keys_test ${CMAKE_CURRENT_SOURCE_DIR}/real/sdl_keys_test.cpp
                             ${CMAKE_SOURCE_DIR}/platform/sdl/sdl_keys.cpp)
target_link_libraries(sdl_keys_test PRIVATE pc_common GTest::gtest_main PkgConfig::SDL2)
gtest_discover_tests(sdl_keys_test)
