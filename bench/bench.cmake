# Benchmarks: run with `cmake --build build --target bench`, not by ctest.

# The floors the viewer is measured against: plain SDL programs (SDL2 only).
add_executable(min_window EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/min_window.c)
target_link_libraries(min_window PRIVATE PkgConfig::SDL2)
add_executable(floor_window EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/floor_window.c)
target_link_libraries(floor_window PRIVATE PkgConfig::SDL2)
# And on a sound server: a bare libpulse stream split as the kit splits its own.
pkg_check_modules(BENCH_PULSE REQUIRED IMPORTED_TARGET libpulse)
add_executable(stream_floor EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/stream_floor.c)
target_link_libraries(stream_floor PRIVATE PkgConfig::BENCH_PULSE)

add_custom_target(bench_viewer_cpu
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_cpu.py ${DIST_DIR} $<TARGET_FILE:floor_window>
  DEPENDS teasreel dist_data floor_window
  USES_TERMINAL
  COMMENT "CPU use of the real viewer over 30 s of pictures under Xvfb, against its floor")
if(NOT TARGET bench)
  add_custom_target(bench)
endif()
add_dependencies(bench bench_viewer_cpu)

add_custom_target(bench_sim_memory
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/sim_memory.py $<TARGET_FILE:teasreel-sim> ${DIST_DIR}
  DEPENDS teasreel-sim dist_data
  USES_TERMINAL
  COMMENT "Peak memory of the simulated PC over 1 and 24 virtual hours")
add_dependencies(bench bench_sim_memory)

add_custom_target(bench_record_speed
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/record_speed.py $<TARGET_FILE:teasreel-record> ${DIST_DIR}
  DEPENDS teasreel-record dist_data
  USES_TERMINAL
  COMMENT "teasreel-record's speed as a multiple of real time, on two cores")
add_dependencies(bench bench_record_speed)

# The web viewer against the desktop one: first picture, sizes, CPU while pictures show.
add_custom_target(bench_web_cpu
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${CMAKE_BINARY_DIR}/web-tools/node_modules
          node ${CMAKE_CURRENT_SOURCE_DIR}/web_cpu.js ${CMAKE_BINARY_DIR}/web ${DIST_DIR}
  DEPENDS teasreel dist_data
  USES_TERMINAL
  COMMENT "The web viewer in headless Chromium against the desktop viewer under Xvfb")
add_dependencies(bench_web_cpu web web_test_tools)
add_dependencies(bench bench_web_cpu)

# The desktop viewer against its references, as one table.
include(${CMAKE_CURRENT_LIST_DIR}/desktop.cmake)

# Effect to device on a sound server against a bare SDL program's click, and
# the sound under twice as many CPU hogs as cores, five times over.
add_executable(click_floor EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/click_floor.c)
target_link_libraries(click_floor PRIVATE PkgConfig::SDL2)
add_custom_target(bench_sound_latency
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/sound_latency.py $<TARGET_FILE:effect_to_device>
          $<TARGET_FILE:click_floor>
  DEPENDS effect_to_device click_floor
  USES_TERMINAL
  COMMENT "Effect to device on PulseAudio against a bare SDL program's click")
add_dependencies(bench bench_sound_latency)
add_custom_target(bench_sound_soak
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/sound_soak.py ${DIST_DIR} $<TARGET_FILE:effect_to_device>
  DEPENDS teasreel dist_data effect_to_device
  USES_TERMINAL
  COMMENT "The viewer's sound on PulseAudio under 2 CPU hogs per core, 5 runs")

# A key on the page to its first frame on the canvas, the program in its worker and on the page's thread.
add_custom_target(bench_web_key_latency
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${CMAKE_BINARY_DIR}/web-tools/node_modules
          node ${CMAKE_CURRENT_SOURCE_DIR}/web_key_latency.js ${CMAKE_BINARY_DIR}/web
  USES_TERMINAL
  COMMENT "Key to canvas on the web page in headless Chromium")
add_dependencies(bench_web_key_latency web web_test_tools)
add_dependencies(bench bench_web_key_latency)
