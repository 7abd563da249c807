# cmake -DHELP2MAN=... -DPROGRAM=path -DNAME=name -DSUMMARY=text -DOUTPUT=page.6.gz
#       -P program_man_page.cmake
# A man page from the program's --help and --version, gzipped. When help2man
# cannot run the program, a short page that points to --help keeps the build
# going.
get_filename_component(folder ${OUTPUT} DIRECTORY)
set(page ${folder}/${NAME}.6)
# help2man takes the SYNOPSIS from a first line "Usage: ..." only; our
# programs write "usage:". It runs the program through this wrapper, which
# changes that word and nothing else.
set(wrapper ${folder}/help2man-${NAME}/${NAME})
file(WRITE ${wrapper} "#!/bin/sh\n\"${PROGRAM}\" \"$@\" | sed '1s/^usage:/Usage:/'\n")
file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND ${HELP2MAN} --no-info --section 6 --manual Games --source teasreel
                        --name ${SUMMARY} --output ${page} ${wrapper}
                RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(WARNING "help2man ${NAME}: ${error}; writing a short page")
  string(REPLACE "-" "\\-" escaped ${NAME})
  file(WRITE ${page} ".TH ${NAME} 6 \"\" \"teasreel\" \"Games\"\n.SH NAME\n${escaped} \\- ${SUMMARY}\n"
                     ".SH DESCRIPTION\nRun\n.B ${escaped} \\-\\-help\nfor its commands and options.\n")
endif()
execute_process(COMMAND gzip -9nc ${page} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip ${page}: ${failed}")
endif()
