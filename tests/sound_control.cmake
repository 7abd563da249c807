# The sound kit on libmikmod and the viewer's sound control, on the simulated PC.
set(SOUND_KIT_TEST_PARTS kit_code kit_sim sound_code settings_code graphics_code pc_common platform_sim)
add_executable(test_kit test_kit.cpp test_kit_dsmf.cpp)
target_link_libraries(test_kit PRIVATE ${SOUND_KIT_TEST_PARTS} GTest::gtest_main)
gtest_discover_tests(test_kit)

add_executable(test_sound_control test_sound_control.cpp)
target_link_libraries(test_sound_control PRIVATE ${SOUND_KIT_TEST_PARTS} GTest::gtest_main)
gtest_discover_tests(test_sound_control)
