# The real desktop machine, a file per service (video and its surface path,
# screenshots, input, time, start and exit), its scalings and options.
target_sources(platform_sdl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/video_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/surface_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screenshot_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit_sdl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scaling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewer_options.cpp)
# Xlib only to wait on the display connection itself (SDL has opened it).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(platform_sdl PUBLIC png_file PkgConfig::X11)
# The scaling loops run for every frame that changes colours (20 a picture in
# the fades): vectorised they take a fraction of the time.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/surface_sdl.cpp ${CMAKE_CURRENT_LIST_DIR}/video_sdl.cpp
                            PROPERTIES COMPILE_OPTIONS "-O3")
