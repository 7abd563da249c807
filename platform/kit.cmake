# The kit on libmikmod: state, lock, voices, music and the DSMF image.
target_sources(kit_code PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/kit_mikmod.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit_dsmf.cpp)
