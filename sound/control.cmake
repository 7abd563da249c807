# The viewer's sound control over the kit.
target_sources(sound_code PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sound_control.cpp)
