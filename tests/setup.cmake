# The setup program: on the simulated PC, and as a user in a pseudo-terminal.
add_executable(test_setup test_setup.cpp)
target_link_libraries(test_setup PRIVATE setup_code settings_code pc_common platform_sim GTest::gtest_main)
gtest_discover_tests(test_setup)

# The real program in a pseudo-terminal; with the viewer's sim beside it in
# the dist folder, also the viewer reading what setup wrote.
add_test(NAME setup_terminal
  COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/setup/test_terminal.py $<TARGET_FILE:setup> ${DIST_DIR})
set_tests_properties(setup_terminal PROPERTIES TIMEOUT 180)

# The setup-sim program: output, exit status and file for each outcome.
add_test(NAME setup_sim_program
  COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/setup/test_sim_program.py $<TARGET_FILE:setup-sim>)

# setup's --help and --version, and a bad command line.
add_test(NAME setup_options
  COMMAND ${CMAKE_COMMAND} -DSETUP=$<TARGET_FILE:setup> -DWORK=${CMAKE_CURRENT_BINARY_DIR}/setup_options
          -P ${CMAKE_CURRENT_SOURCE_DIR}/setup/setup_options.cmake)
