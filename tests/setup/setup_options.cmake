# setup's command line (cmake -DSETUP=... -DWORK=... -P ...): --help and
# --version answer on standard output with status 0 before anything else
# happens (no terminal is needed and no show folder is made); anything else
# gives the usage on standard error and status 2.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home" "${WORK}/empty")
set(run ${CMAKE_COMMAND} -E env HOME=${WORK}/home --unset=XDG_DATA_HOME ${SETUP})
function(expect args status out_match err_match)
  execute_process(COMMAND ${run} ${args} WORKING_DIRECTORY "${WORK}/empty"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null)
  if(NOT result EQUAL status OR NOT out MATCHES "${out_match}" OR NOT err MATCHES "${err_match}")
    message(FATAL_ERROR "setup ${args}: status ${result} (want ${status})\nout: ${out}\nerr: ${err}")
  endif()
endfunction()
expect("--help" 0 "^Usage: setup \\[OPTION\\]\\.\\.\\..*--version" "^$")
expect("-h" 0 "^Usage: setup" "^$")
expect("--version" 0 "^setup [0-9]+\\.[0-9]+\n$" "^$")
expect("--bogus" 2 "^$" "Usage: setup")
expect("extra" 2 "^$" "takes no arguments: 'extra'.*Usage: setup")
if(EXISTS "${WORK}/home/.local/share/teasreel")
  message(FATAL_ERROR "setup made the show folder when asked only for its help or version")
endif()
file(REMOVE_RECURSE "${WORK}")
