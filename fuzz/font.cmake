add_fuzz_target(font ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_font.cpp graphics_code pc_common platform_sim)
