# The desktop viewer's table (run_bench.py): CPU, memory, start, decoders and
# the simulated PC's speed, each against a floor measured in the same run.
pkg_check_modules(BENCH_GIFLIB IMPORTED_TARGET libgif)
pkg_check_modules(BENCH_AV IMPORTED_TARGET libavcodec libavformat libavutil)
find_program(NASM nasm)
find_program(DOSBOX dosbox)

if(NOT BENCH_GIFLIB_FOUND OR NOT BENCH_AV_FOUND OR NOT NASM OR NOT DOSBOX)
  # Installing what is missing changes one of these folders; the build then
  # configures itself again and finds it (a lookup that failed is not kept).
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable pc_path pkg-config
                  OUTPUT_VARIABLE bench_pc_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE ":" ";" bench_watched "${bench_pc_path}")
  list(APPEND bench_watched /usr/bin /usr/local/bin /usr/games)
  foreach(folder IN LISTS bench_watched)
    if(IS_DIRECTORY ${folder})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${folder})
    endif()
  endforeach()
  add_custom_target(bench_desktop
    COMMAND ${CMAKE_COMMAND} -E echo "bench_desktop needs libgif-dev, libavcodec-dev, libavformat-dev, nasm and dosbox"
    COMMAND ${CMAKE_COMMAND} -E false)
  add_dependencies(bench bench_desktop)
  return()
endif()

set(BENCH_BIN ${CMAKE_CURRENT_BINARY_DIR})
add_executable(decode_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp)
target_link_libraries(decode_bench PRIVATE graphics_code pc_common platform_sim PkgConfig::BENCH_GIFLIB
                      PkgConfig::BENCH_AV)
add_custom_command(OUTPUT ${BENCH_BIN}/retrace_loop.com
  COMMAND ${NASM} -f bin -o ${BENCH_BIN}/retrace_loop.com ${CMAKE_CURRENT_LIST_DIR}/retrace_loop.asm
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/retrace_loop.asm
  COMMENT "Assembling the DOS retrace loop")
add_custom_target(bench_programs DEPENDS ${BENCH_BIN}/retrace_loop.com)
add_dependencies(bench_programs decode_bench min_window floor_window stream_floor)

add_custom_target(bench_desktop
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/run_bench.py ${DIST_DIR} ${BENCH_BIN}
  DEPENDS teasreel teasreel-sim dist_data bench_programs
  USES_TERMINAL
  COMMENT "The desktop viewer's benchmarks against their references (about 7 minutes)")
add_dependencies(bench bench_desktop)
