# The module and sample readers with their release operations, and kit_error.
target_sources(sound_files_code PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/module.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sample.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kit_error.cpp)
