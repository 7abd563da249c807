# The simulated PC's machine; its frames are written with the PNG writer.
target_sources(platform_sim PRIVATE sim.cpp sim_keys.cpp sim_moments.cpp sim_output.cpp)
target_link_libraries(platform_sim PUBLIC display png_file)
