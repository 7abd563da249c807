# Shared by every machine: the text mode's character set and the BIOS colours.
target_sources(pc_common PRIVATE cp437.cpp bios_palette.cpp)
