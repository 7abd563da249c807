# The sound files we ship: the effects and the music, made at build time.
add_library(wav_writer STATIC ${CMAKE_CURRENT_SOURCE_DIR}/wav_writer.cpp)
add_library(module_writer STATIC ${CMAKE_CURRENT_SOURCE_DIR}/module_writer.cpp)

add_executable(make_sounds ${CMAKE_CURRENT_SOURCE_DIR}/make_sounds.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/make_sounds_music.cpp)
target_link_libraries(make_sounds PRIVATE wav_writer module_writer)

set(SOUND_FILES ${DIST_DIR}/BOOM.WAV ${DIST_DIR}/TEASREEL.WAV ${DIST_DIR}/TEASREEL.DSM)
add_custom_command(OUTPUT ${SOUND_FILES}
                   COMMAND make_sounds ${DIST_DIR}
                   DEPENDS make_sounds
                   COMMENT "Making BOOM.WAV, TEASREEL.WAV and TEASREEL.DSM")
foreach(file ${SOUND_FILES})
  set_property(GLOBAL APPEND PROPERTY DIST_FILES ${file})
endforeach()
add_custom_target(sound_files ALL DEPENDS ${SOUND_FILES})
set_property(GLOBAL APPEND PROPERTY DIST_TARGETS sound_files)

# The record "Save and Exit" writes with no choice changed, written at every
# build only when there is no SOUND.CFG yet, so the user's choice stays.
add_executable(make_default_cfg ${CMAKE_CURRENT_SOURCE_DIR}/make_default_cfg.cpp)
target_link_libraries(make_default_cfg PRIVATE setup_code settings_code pc_common platform_sim)
add_custom_target(default_sound_cfg ALL
                  COMMAND make_default_cfg ${DIST_DIR}/SOUND.CFG
                  COMMENT "Writing SOUND.CFG unless there is one")
