# The sound file readers: the module, the WAV subset and SOUND.CFG. The readers
# are built with only the kit's sample data operations, whose output each
# target sets itself.
add_library(fuzz_sound_readers OBJECT
  ${CMAKE_SOURCE_DIR}/sound/module.cpp
  ${CMAKE_SOURCE_DIR}/sound/sample.cpp
  ${CMAKE_SOURCE_DIR}/sound/kit_error.cpp
  ${CMAKE_SOURCE_DIR}/platform/kit_memory.cpp)
add_fuzz_target(module ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_module.cpp fuzz_sound_readers pc_common)
add_fuzz_target(sample ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sample.cpp fuzz_sound_readers pc_common)
add_fuzz_target(settings ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_settings.cpp settings_code)

# The player path: reader, the kit's image for libmikmod, playback and mixing.
add_library(fuzz_music_parts OBJECT
  ${CMAKE_SOURCE_DIR}/sound/module.cpp
  ${CMAKE_SOURCE_DIR}/sound/kit_error.cpp)
add_fuzz_target(music ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_music.cpp
  fuzz_music_parts kit_code kit_sim pc_common platform_sim)
