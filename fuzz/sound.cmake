# The sound file readers: the module, the WAV subset and SOUND.CFG. The readers
# are linked with only the kit's sample data operations, whose output each
# target sets itself.
add_fuzz_target(module ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_module.cpp sound_files_code kit_memory_code pc_common)
add_fuzz_target(sample ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sample.cpp sound_files_code kit_memory_code pc_common)
add_fuzz_target(settings ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_settings.cpp settings_code pc_common)

# The player path: reader, the kit's image for libmikmod, playback and mixing.
add_fuzz_target(music ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_music.cpp
  sound_files_code kit_code kit_memory_code kit_sim pc_common platform_sim)
