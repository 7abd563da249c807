# The picture writer, for every tool that makes picture files.
add_library(gif_writer STATIC ${CMAKE_CURRENT_SOURCE_DIR}/gif_writer.cpp)

# The title pictures and the thirteen numbered pictures of the show.
add_executable(make_pictures
  ${CMAKE_CURRENT_SOURCE_DIR}/make_pictures.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/art_canvas.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/art_font.cpp)
target_link_libraries(make_pictures PRIVATE gif_writer png_file)

set(picture_files TITLE1.DAT TITLE2.DAT)
foreach(n RANGE 1 13)
  string(LENGTH "${n}" digits)
  math(EXPR zeros "8 - ${digits}")
  string(REPEAT "0" ${zeros} padding)
  list(APPEND picture_files "${padding}${n}.DAT")
endforeach()
set(picture_outputs "")
foreach(f ${picture_files})
  list(APPEND picture_outputs ${DIST_DIR}/${f})
  set_property(GLOBAL APPEND PROPERTY DIST_FILES ${DIST_DIR}/${f})
endforeach()
add_custom_command(OUTPUT ${picture_outputs}
  COMMAND make_pictures ${DIST_DIR}
  DEPENDS make_pictures
  COMMENT "Drawing the pictures"
  VERBATIM)
add_custom_target(pictures ALL DEPENDS ${picture_outputs})
set_property(GLOBAL APPEND PROPERTY DIST_TARGETS pictures)
