# The real desktop machine: window, keyboard and clocks.
target_sources(platform_sdl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pc_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_keys.cpp)
