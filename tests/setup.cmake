# The setup program: on the simulated PC, and as a user in a pseudo-terminal.
add_executable(test_setup test_setup.cpp)
target_link_libraries(test_setup PRIVATE setup_code settings_code pc_common platform_sim GTest::gtest_main)
gtest_discover_tests(test_setup)
