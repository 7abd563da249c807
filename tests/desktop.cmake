# The desktop viewer's scalings, options and screenshot key: the axis tables
# without a display, then the real viewer under Xvfb against the simulated PC.
add_executable(scaling_test ${CMAKE_CURRENT_SOURCE_DIR}/real/scaling_test.cpp
                            ${CMAKE_SOURCE_DIR}/platform/sdl/scaling.cpp)
target_link_libraries(scaling_test PRIVATE GTest::gtest_main)
gtest_discover_tests(scaling_test)

foreach(case options screenshot scaling-sharp scaling-nearest scaling-integer scaling-1024x768)
  add_test(NAME real_desktop_${case}
           COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/real/desktop_test.py ${DIST_DIR} ${case})
  set_tests_properties(real_desktop_${case} PROPERTIES TIMEOUT 300 LABELS real
                       RESOURCE_LOCK real_display)
endforeach()
