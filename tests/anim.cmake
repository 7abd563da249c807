# The title animation player, the FLI writer, and agreement with ffmpeg's decoder.
find_program(FFMPEG_PROGRAM ffmpeg REQUIRED)

add_executable(test_anim test_anim.cpp test_anim_ffmpeg.cpp)
target_link_libraries(test_anim PRIVATE graphics_code pc_common platform_sim fli_writer GTest::gtest_main)
target_compile_definitions(test_anim PRIVATE
  ANIM_DAT_PATH="${DIST_DIR}/ANIM.DAT" FFMPEG_PROGRAM="${FFMPEG_PROGRAM}")
add_dependencies(test_anim anim_file)
gtest_discover_tests(test_anim)

# The animation, the flash and the fade-out inside the whole show.
add_test(NAME anim_in_show_sim
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_anim_show.py $<TARGET_FILE:teasreel-sim> ${DIST_DIR})

add_executable(test_anim_writer test_anim_writer.cpp)
target_link_libraries(test_anim_writer PRIVATE fli_writer GTest::gtest_main)
target_compile_definitions(test_anim_writer PRIVATE ANIM_DAT_PATH="${DIST_DIR}/ANIM.DAT")
add_dependencies(test_anim_writer anim_file)
gtest_discover_tests(test_anim_writer)
