add_fuzz_target(anim ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_anim.cpp graphics_code pc_common platform_sim)
