# The terminal machine: setup's text mode drawn with ncursesw, and its command line.
target_sources(platform_terminal PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pc_terminal.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/terminal_keys.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/setup_options.cpp)
