# The SOUND.CFG record, shared by the viewer and the setup program.
target_sources(settings_code PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/settings.cpp)
