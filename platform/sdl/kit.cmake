# The kit's output and timer on the desktop: a stream on the PulseAudio server
# or an SDL audio device, a timer thread.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_sources(kit_sdl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kit_sdl.cpp ${CMAKE_CURRENT_LIST_DIR}/audio_pulse.cpp)
target_link_libraries(kit_sdl PUBLIC PkgConfig::PULSE)
