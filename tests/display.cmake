# The display unit: every look against an independent model, the text font.
add_executable(display_render ${CMAKE_CURRENT_SOURCE_DIR}/display/display_render.cpp)
target_link_libraries(display_render PRIVATE display png_file)
add_test(NAME display_crt_model
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/display/crt_model_test.py
                 $<TARGET_FILE:display_render> ${CMAKE_CURRENT_BINARY_DIR}/display_work)
add_executable(display_test ${CMAKE_CURRENT_SOURCE_DIR}/display/display_test.cpp)
target_link_libraries(display_test PRIVATE display GTest::gtest_main)
gtest_discover_tests(display_test)
