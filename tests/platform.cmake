# The simulated PC.
add_executable(test_sim test_sim.cpp)
target_link_libraries(test_sim PRIVATE platform_sim pc_common GTest::gtest_main)
gtest_discover_tests(test_sim)
