# The sound files: the settings record, the module and sample readers, the
# kit's sample data operations, and the music and effects we ship.
add_executable(test_settings test_settings.cpp)
target_link_libraries(test_settings PRIVATE settings_code GTest::gtest_main)
gtest_discover_tests(test_settings)

# The readers and the kit's sample data operations, without the rest of the kit.
add_executable(test_sound_files test_module.cpp test_sample.cpp test_kit_memory.cpp
               ${CMAKE_SOURCE_DIR}/platform/kit_memory.cpp)
target_link_libraries(test_sound_files PRIVATE sound_code pc_common GTest::gtest_main)
gtest_discover_tests(test_sound_files)
