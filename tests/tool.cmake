# teasreel-tool: its picture streams against giflib, and the tool as a user
# runs it (import, export, check, the simulated PC's frames of what it made).
pkg_check_modules(GIFLIB REQUIRED IMPORTED_TARGET libgif)
add_executable(test_tool_picture_streams tool/test_tool_picture_streams.cpp)
target_link_libraries(test_tool_picture_streams PRIVATE graphics_code pc_common platform_sim gif_writer PkgConfig::GIFLIB
                      GTest::gtest_main)
gtest_discover_tests(test_tool_picture_streams)

foreach(part picture anim sound module module_import check links)
  add_test(NAME tool_${part}
           COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tool/test_tool.py ${part}
                   $<TARGET_FILE:teasreel-tool> $<TARGET_FILE:teasreel-sim> ${DIST_DIR})
  set_tests_properties(tool_${part} PROPERTIES TIMEOUT 600)
endforeach()

add_executable(test_tool_font tool/test_tool_font.cpp)
target_compile_definitions(test_tool_font PRIVATE TOOL_PATH="$<TARGET_FILE:teasreel-tool>")
target_link_libraries(test_tool_font PRIVATE graphics_code pc_common platform_sim GTest::gtest_main)
add_dependencies(test_tool_font teasreel-tool)
gtest_discover_tests(test_tool_font)

# The README's "Make your own show", command by command.
add_test(NAME tool_readme_own_show
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tool/test_readme_own_show.py ${CMAKE_SOURCE_DIR}/README.md
                 ${DIST_DIR} $<TARGET_FILE:teasreel-sim>)
set_tests_properties(tool_readme_own_show PROPERTIES TIMEOUT 600)
