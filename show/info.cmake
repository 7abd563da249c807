target_sources(show_code PRIVATE ${CMAKE_CURRENT_LIST_DIR}/info_pages.cpp ${CMAKE_CURRENT_LIST_DIR}/info_texts.cpp)
