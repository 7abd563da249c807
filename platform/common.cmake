# Shared by every machine: the text mode's character set and the BIOS colours.
target_sources(pc_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp ${CMAKE_CURRENT_LIST_DIR}/bios_palette.cpp)
