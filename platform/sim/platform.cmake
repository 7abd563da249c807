# The simulated PC's machine; the PNG writer uses zlib.
find_package(ZLIB REQUIRED)
target_sources(platform_sim PRIVATE sim.cpp sim_keys.cpp sim_output.cpp)
target_link_libraries(platform_sim PUBLIC ZLIB::ZLIB)
