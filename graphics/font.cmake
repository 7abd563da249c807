target_sources(graphics_code PRIVATE ${CMAKE_CURRENT_LIST_DIR}/font.cpp)
