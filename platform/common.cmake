# Shared by every machine: the text mode's character set, the BIOS colours and
# the type-ahead buffer of the machines whose keys come as events, and the rule
# for when a real machine may sleep inside a poll; the event log, and the real
# machines' trace that writes it.
target_sources(pc_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp ${CMAKE_CURRENT_LIST_DIR}/bios_palette.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/type_ahead.cpp ${CMAKE_CURRENT_LIST_DIR}/poll_rule.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/event_log.cpp ${CMAKE_CURRENT_LIST_DIR}/trace.cpp)
