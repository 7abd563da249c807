# The sound kit on libmikmod and the viewer's sound control, on the simulated PC.
set(SOUND_KIT_TEST_PARTS kit_code kit_memory_code kit_sim sound_code sound_files_code settings_code graphics_code
                          pc_common platform_sim)
add_executable(test_kit test_kit.cpp test_kit_dsmf.cpp)
target_link_libraries(test_kit PRIVATE ${SOUND_KIT_TEST_PARTS} GTest::gtest_main)
gtest_discover_tests(test_kit)

add_executable(test_sound_control test_sound_control.cpp)
target_link_libraries(test_sound_control PRIVATE ${SOUND_KIT_TEST_PARTS} GTest::gtest_main)
gtest_discover_tests(test_sound_control)

# The show's sound end to end on the simulated PC, heard in its recorded audio.
add_test(NAME show_sound_sim
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/sound/test_show_sound.py
                 $<TARGET_FILE:teasreel-sim> ${DIST_DIR})
set_tests_properties(show_sound_sim PROPERTIES TIMEOUT 600)

# What a listener hears on a mono and a stereo card: effects at their moments.
add_test(NAME show_heard_sim
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/sound/test_show_heard.py
                 $<TARGET_FILE:teasreel-sim> ${DIST_DIR})
set_tests_properties(show_heard_sim PROPERTIES TIMEOUT 300)

# The real viewer's sound under Xvfb with SDL's disk audio driver.
add_test(NAME real_viewer_sound
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/sound/test_real_sound.py ${DIST_DIR} 30)
set_tests_properties(real_viewer_sound PROPERTIES TIMEOUT 300 LABELS real RESOURCE_LOCK real_display)

# The desktop kit's timer thread against the main flow (also for ThreadSanitizer).
add_executable(test_kit_threads test_kit_threads.cpp)
target_link_libraries(test_kit_threads PRIVATE kit_code kit_memory_code kit_sdl sound_code sound_files_code
                      settings_code graphics_code pc_common platform_sdl GTest::gtest_main)
gtest_discover_tests(test_kit_threads)
