# The show's bitmap font, drawn in the tool's source.
add_executable(make_font ${CMAKE_CURRENT_LIST_DIR}/make_font.cpp)
add_custom_command(OUTPUT ${DIST_DIR}/teasreel.fon
  COMMAND make_font ${DIST_DIR}/teasreel.fon
  DEPENDS make_font
  COMMENT "Drawing teasreel.fon")
set_property(GLOBAL APPEND PROPERTY DIST_FILES ${DIST_DIR}/teasreel.fon)
add_custom_target(font_file ALL DEPENDS ${DIST_DIR}/teasreel.fon)
set_property(GLOBAL APPEND PROPERTY DIST_TARGETS font_file)
