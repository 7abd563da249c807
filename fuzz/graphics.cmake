add_fuzz_target(picture ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_picture.cpp graphics_code pc_common platform_sim)
