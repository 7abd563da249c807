# The sound files: the settings record, the module and sample readers, the
# kit's sample data operations, and the music and effects we ship.
add_executable(test_settings test_settings.cpp)
target_link_libraries(test_settings PRIVATE settings_code GTest::gtest_main)
gtest_discover_tests(test_settings)
