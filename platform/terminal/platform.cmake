# The terminal machine: setup's text mode drawn with ncursesw.
target_sources(platform_terminal PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pc_terminal.cpp)
