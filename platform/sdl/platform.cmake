# The real desktop machine, a file per service (video, screenshots, input,
# time, start and exit), and its options; the display unit draws its window.
target_sources(platform_sdl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/video_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshot_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewer_options.cpp)
# Xlib to wait on the display connection itself (SDL has opened it) and to
# send the window's pixels from memory shared with the X server (Xext).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext)
target_link_libraries(platform_sdl PUBLIC display png_file PkgConfig::X11)

