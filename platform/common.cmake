# The machine core, shared by every machine: the text mode's character set,
# the BIOS colours, the DAC, the type-ahead buffer, the PC keyboard, the
# clocks, the exit hooks, the program's files and command lines, the rule for when a real
# machine may sleep inside a poll, and the event log with the real machines'
# trace that writes it.
target_sources(pc_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bios_palette.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dac_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/type_ahead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pc_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pc_clocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pc_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/poll_rule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/real_machine.cpp)
