# The VGA layer and the picture reader and writer.
add_executable(test_vga test_vga.cpp)
target_link_libraries(test_vga PRIVATE graphics_code pc_common platform_sim GTest::gtest_main)
gtest_discover_tests(test_vga)

add_executable(test_picture test_picture.cpp)
target_link_libraries(test_picture PRIVATE graphics_code pc_common platform_sim gif_writer GTest::gtest_main)
gtest_discover_tests(test_picture)

# The shipped pictures, as the tool drew them into the folder the show runs from.
add_executable(test_picture_files test_picture_files.cpp)
target_link_libraries(test_picture_files PRIVATE graphics_code pc_common platform_sim GTest::gtest_main)
target_compile_definitions(test_picture_files PRIVATE PICTURE_DIR="${DIST_DIR}")
add_dependencies(test_picture_files pictures)
gtest_discover_tests(test_picture_files)
