# The sound files: the settings record, the module and sample readers, the
# kit's sample data operations, and the music and effects we ship.
add_executable(test_settings test_settings.cpp)
target_link_libraries(test_settings PRIVATE settings_code pc_common GTest::gtest_main)
gtest_discover_tests(test_settings)

# The readers with only the kit's sample data operations: these tests set the
# kit's output themselves.
set(SOUND_READER_PARTS sound_files_code kit_memory_code pc_common)
add_executable(test_sound_files test_module.cpp test_sample.cpp test_kit_memory.cpp)
target_link_libraries(test_sound_files PRIVATE ${SOUND_READER_PARTS} GTest::gtest_main)
gtest_discover_tests(test_sound_files)
target_sources(test_sound_files PRIVATE test_module_writer.cpp)
target_link_libraries(test_sound_files PRIVATE module_writer wav_writer)

# The music and effects we ship, read by our readers and by libmikmod's and
# libopenmpt's own loaders.
pkg_check_modules(OPENMPT REQUIRED IMPORTED_TARGET libopenmpt)
add_executable(test_sound_peers test_sound_peers.cpp)
target_link_libraries(test_sound_peers PRIVATE ${SOUND_READER_PARTS} PkgConfig::MIKMOD PkgConfig::OPENMPT
                      GTest::gtest_main)
target_compile_definitions(test_sound_peers PRIVATE SOUND_DIST_DIR="${DIST_DIR}")
add_dependencies(test_sound_peers sound_files)
gtest_discover_tests(test_sound_peers)

# The default SOUND.CFG of the build never replaces one that is there.
add_test(NAME default_sound_cfg_keeps_the_users_file
         COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:make_default_cfg>
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/default_cfg_test
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/test_settings_default.cmake)

# Every reader of the program's files, given something other than a plain file
# under its name.
add_executable(test_reader_files test_reader_files.cpp)
target_link_libraries(test_reader_files PRIVATE graphics_code settings_code ${SOUND_READER_PARTS}
                      platform_sim GTest::gtest_main)
gtest_discover_tests(test_reader_files)
