add_fuzz_target(font ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_font.cpp platform_sim graphics_code pc_common)
