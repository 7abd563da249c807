# The desktop viewer's scalings, options and screenshot key: the real viewer
# under Xvfb against the simulated PC (the axis tables: machine.cmake).

foreach(case options screenshot starfield scaling-sharp scaling-nearest scaling-integer scaling-1024x768)
  add_test(NAME real_desktop_${case}
           COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/real/desktop_test.py ${DIST_DIR} ${case})
  set_tests_properties(real_desktop_${case} PROPERTIES TIMEOUT 300 LABELS real
                       RESOURCE_LOCK real_display)
endforeach()
# The closing text held in the window, as the display unit draws the sim's text screen.
add_test(NAME real_desktop_text-window
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/real/desktop_test.py ${DIST_DIR} text-window
                 $<TARGET_FILE:display_render>)
set_tests_properties(real_desktop_text-window PROPERTIES TIMEOUT 300 LABELS real RESOURCE_LOCK real_display)
# The same through an SDL renderer (the path taken where a GPU is), here SDL's
# own software one: its whole-number texture scaled smoothly, or the frame straight.
foreach(case scaling-sharp scaling-integer scaling-1024x768)
  add_test(NAME real_desktop_renderer_${case}
           COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/real/desktop_test.py ${DIST_DIR} ${case})
  set_tests_properties(real_desktop_renderer_${case} PROPERTIES TIMEOUT 300 LABELS real
                       RESOURCE_LOCK real_display ENVIRONMENT SDL_RENDER_DRIVER=software)
endforeach()

# Sound on a real sound server (PulseAudio, a null sink) with every core
# loaded: effect delay to the device, then 90 seconds of the viewer without an
# underrun. It loads the whole machine, so it runs alone; bench_sound_soak runs
# it five times under twice the load.
add_executable(effect_to_device ${CMAKE_CURRENT_SOURCE_DIR}/real/effect_to_device.cpp)
target_link_libraries(effect_to_device PRIVATE kit_code kit_memory_code kit_sdl pc_common platform_sdl)
add_test(NAME real_sound_server_soak
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/real/sound_server_test.py
                 ${DIST_DIR} $<TARGET_FILE:effect_to_device> 90)
set_tests_properties(real_sound_server_soak PROPERTIES TIMEOUT 900 LABELS "soak;real" RUN_SERIAL TRUE
                     RESOURCE_LOCK real_display)
