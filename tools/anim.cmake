# The FLI writer and the program that makes the title animation.
add_library(fli_writer STATIC ${CMAKE_CURRENT_SOURCE_DIR}/fli_writer.cpp)

add_executable(make_anim ${CMAKE_CURRENT_SOURCE_DIR}/make_anim.cpp)
target_link_libraries(make_anim PRIVATE fli_writer)

add_custom_command(OUTPUT ${DIST_DIR}/ANIM.DAT
                   COMMAND make_anim ${DIST_DIR}/ANIM.DAT
                   DEPENDS make_anim
                   COMMENT "Making ANIM.DAT")
set_property(GLOBAL APPEND PROPERTY DIST_FILES ${DIST_DIR}/ANIM.DAT)
add_custom_target(anim_file ALL DEPENDS ${DIST_DIR}/ANIM.DAT)
set_property(GLOBAL APPEND PROPERTY DIST_TARGETS anim_file)

# Every frame as the player shows it on the simulated PC (for looking at it).
add_executable(anim_frames EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/anim_frames.cpp)
target_link_libraries(anim_frames PRIVATE graphics_code pc_common platform_sim)
