# The display unit's 9x16 text font, drawn in the tool's source and compiled in.
add_executable(make_text_font ${CMAKE_CURRENT_LIST_DIR}/make_text_font.cpp)
