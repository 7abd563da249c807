# The kit's output state, its sample data operations and the Ultrasound's card memory.
target_sources(kit_memory_code PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kit_memory.cpp)
