# The simulated PC.
add_executable(test_sim test_sim.cpp)
target_link_libraries(test_sim PRIVATE platform_sim pc_common GTest::gtest_main)
gtest_discover_tests(test_sim)
add_executable(test_sim_moments test_sim_moments.cpp)
target_link_libraries(test_sim_moments PRIVATE platform_sim pc_common GTest::gtest_main)
gtest_discover_tests(test_sim_moments)

# The sim program's command line, built around a probe program.
add_executable(test_sim_probe ${CMAKE_SOURCE_DIR}/platform/sim/main_sim.cpp test_sim_probe.cpp)
target_compile_definitions(test_sim_probe PRIVATE SIM_PROGRAM=sim_probe_main SIM_PROGRAM_NAME="probe")
target_link_libraries(test_sim_probe PRIVATE platform_sim pc_common)
add_executable(test_sim_cli test_sim_cli.cpp)
target_compile_definitions(test_sim_cli PRIVATE PROBE_PATH="$<TARGET_FILE:test_sim_probe>")
target_link_libraries(test_sim_cli PRIVATE GTest::gtest_main)
add_dependencies(test_sim_cli test_sim_probe)
gtest_discover_tests(test_sim_cli)

# When a real machine may sleep inside a poll.
add_executable(test_poll_rule test_poll_rule.cpp ${CMAKE_SOURCE_DIR}/platform/poll_rule.cpp)
target_link_libraries(test_poll_rule PRIVATE GTest::gtest_main)
gtest_discover_tests(test_poll_rule)

# The machine core every machine shares, and the terminal's key reading.
add_executable(test_machine_core test_machine_core.cpp ${CMAKE_SOURCE_DIR}/platform/terminal/terminal_keys.cpp)
target_link_libraries(test_machine_core PRIVATE pc_common GTest::gtest_main)
gtest_discover_tests(test_machine_core)

# A real machine's trace against the simulated PC's log lines.
add_executable(test_trace test_trace.cpp)
target_link_libraries(test_trace PRIVATE platform_sim pc_common GTest::gtest_main)
gtest_discover_tests(test_trace)
