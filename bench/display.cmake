# The display unit: full frames (fade steps) at 960x720 and 1920x1440 on one
# core, every look,
# against a memcpy of the output.
add_executable(display_bench ${CMAKE_CURRENT_LIST_DIR}/display_bench.cpp)
target_link_libraries(display_bench PRIVATE display)
add_custom_target(bench_display
  COMMAND display_bench
  DEPENDS display_bench
  USES_TERMINAL
  COMMENT "The display unit's full frames at 960x720 and 1920x1440 on one core")
if(NOT TARGET bench)
  add_custom_target(bench)
endif()
add_dependencies(bench bench_display)

# CPU while pictures show, crt against sharp, in one run under Xvfb.
add_custom_target(bench_display_cpu
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/display_cpu.py ${DIST_DIR}
  DEPENDS teasreel dist_data
  USES_TERMINAL
  COMMENT "CPU of the viewer while pictures show: crt against sharp")
add_dependencies(bench bench_display_cpu)
