# The VGA layer and the picture reader.
target_sources(graphics_code PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/vga.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/picture.cpp)
