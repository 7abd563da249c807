# The kit's output and timer on the desktop: an SDL audio device, a timer thread.
target_sources(kit_sdl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kit_sdl.cpp)
