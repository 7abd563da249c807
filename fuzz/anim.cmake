# platform_sim first: its machine must exist before vga.cpp takes the address
# of video memory at start-up (initialisation follows the link order).
add_fuzz_target(anim ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_anim.cpp platform_sim graphics_code pc_common)
