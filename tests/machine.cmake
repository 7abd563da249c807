# The real machines' parts that need no display, sound device or browser:
# the scalings' axis tables (the display unit's), and the
# desktop's and the browser's key translations.
foreach(unit display)
  add_executable(scaling_test_${unit} ${CMAKE_CURRENT_SOURCE_DIR}/machine/scaling_test.cpp
                                      ${CMAKE_SOURCE_DIR}/platform/${unit}/scaling.cpp)
  target_compile_definitions(scaling_test_${unit} PRIVATE SCALING_HEADER="platform/${unit}/scaling.h")
  target_link_libraries(scaling_test_${unit} PRIVATE GTest::gtest_main)
  gtest_discover_tests(scaling_test_${unit} TEST_PREFIX ${unit}.)
endforeach()

add_executable(sdl_keys_test ${CMAKE_CURRENT_SOURCE_DIR}/machine/sdl_keys_test.cpp
                             ${CMAKE_SOURCE_DIR}/platform/sdl/sdl_keys.cpp)
target_link_libraries(sdl_keys_test PRIVATE pc_common GTest::gtest_main PkgConfig::SDL2)
gtest_discover_tests(sdl_keys_test)

# The web machine's key translation, natively, against the desktop's.
add_executable(web_keys_test ${CMAKE_CURRENT_SOURCE_DIR}/machine/web_keys_test.cpp
                             ${CMAKE_SOURCE_DIR}/platform/web/web_keys.cpp
                             ${CMAKE_SOURCE_DIR}/platform/sdl/sdl_keys.cpp)
target_link_libraries(web_keys_test PRIVATE pc_common GTest::gtest_main PkgConfig::SDL2)
gtest_discover_tests(web_keys_test)

# The viewer's, setup's and the recorder's command lines.
add_executable(options_test ${CMAKE_CURRENT_SOURCE_DIR}/machine/options_test.cpp
                            ${CMAKE_SOURCE_DIR}/record/record_options.cpp
                            ${CMAKE_SOURCE_DIR}/platform/sdl/viewer_options.cpp
                            ${CMAKE_SOURCE_DIR}/platform/display/scaling.cpp
                            ${CMAKE_SOURCE_DIR}/platform/terminal/setup_options.cpp)
target_link_libraries(options_test PRIVATE pc_common video_encoder GTest::gtest_main)
gtest_discover_tests(options_test)
