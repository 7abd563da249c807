# The setup program: its text screen, menus and flow.
target_sources(setup_code PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/text_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp)
