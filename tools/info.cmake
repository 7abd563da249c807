# The info page backgrounds, laid out around the page texts in the show's font.
add_executable(make_info_pages ${CMAKE_CURRENT_LIST_DIR}/make_info_pages.cpp
                               ${CMAKE_SOURCE_DIR}/show/info_texts.cpp)
target_link_libraries(make_info_pages PRIVATE gif_writer)
set(info_page_files)
foreach(n 1 2 3 4 5)
  list(APPEND info_page_files ${DIST_DIR}/INFO${n}.DAT)
endforeach()
add_custom_command(OUTPUT ${info_page_files}
  COMMAND make_info_pages ${DIST_DIR}/teasreel.fon ${DIST_DIR}
  DEPENDS make_info_pages ${DIST_DIR}/teasreel.fon
  COMMENT "Painting INFO1.DAT..INFO5.DAT")
set_property(GLOBAL APPEND PROPERTY DIST_FILES ${info_page_files})
add_custom_target(info_page_files ALL DEPENDS ${info_page_files})
set_property(GLOBAL APPEND PROPERTY DIST_TARGETS info_page_files)
