# The font and text, the info pages and their starfield.
set(font_info_defs TEASREEL_DIST_DIR="${DIST_DIR}" TEASREEL_BINARY_DIR="${CMAKE_BINARY_DIR}")

add_executable(test_font test_font.cpp ${CMAKE_SOURCE_DIR}/show/info_texts.cpp)
target_compile_definitions(test_font PRIVATE ${font_info_defs})
target_link_libraries(test_font PRIVATE graphics_code pc_common platform_sim GTest::gtest_main)
add_dependencies(test_font font_file)
gtest_discover_tests(test_font)

# The info page code itself, without the rest of the show.
add_executable(test_info_pages test_info_pages.cpp ${CMAKE_SOURCE_DIR}/show/info_pages.cpp
                               ${CMAKE_SOURCE_DIR}/show/info_texts.cpp)
target_compile_definitions(test_info_pages PRIVATE ${font_info_defs})
target_link_libraries(test_info_pages PRIVATE graphics_code pc_common platform_sim GTest::gtest_main)
add_dependencies(test_info_pages font_file info_page_files)
gtest_discover_tests(test_info_pages)

# The whole viewer on the simulated PC: captions and the five pages.
add_test(NAME font_info_show
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_info_show.py
                 $<TARGET_FILE:teasreel-sim> ${DIST_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(font_info_show PROPERTIES TIMEOUT 1200)
