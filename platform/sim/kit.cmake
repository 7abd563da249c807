# The kit's output and timer on the simulated PC: recorded audio, virtual time.
target_sources(kit_sim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kit_sim.cpp)
