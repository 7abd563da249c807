# Fetches libmikmod's Debian source package into a folder of the build, for
# the web build to compile for WebAssembly. apt works from a private list made
# from this machine's own archive entries (as deb-src), with private lists and
# cache, so nothing outside the folder changes; apt checks the package's
# checksums against the archive's signed index, and the .dsc is checked
# against the one this project was built with.
#
#   cmake -DOUT=<folder> -P libmikmod_source.cmake
# leaves the unpacked source in <folder>/libmikmod-<upstream version>.
cmake_minimum_required(VERSION 3.20)

set(PACKAGE libmikmod)
set(VERSION 3.3.11.1-7)
set(UPSTREAM 3.3.11.1)
set(DSC_SHA256 6acc4054c131c29492ca5e7b446185003e2870bc9b715df8bb484002a2722e92)

if(NOT OUT)
  message(FATAL_ERROR "usage: cmake -DOUT=<folder> -P libmikmod_source.cmake")
endif()
set(source_dir ${OUT}/${PACKAGE}-${UPSTREAM})
if(EXISTS ${source_dir}/.unpacked)
  return()
endif()

set(apt ${OUT}/apt)
file(REMOVE_RECURSE ${apt} ${source_dir})
file(MAKE_DIRECTORY ${apt}/sources.list.d ${apt}/lists/partial ${apt}/cache/archives/partial)

# deb-src entries for the archives the machine already uses.
file(GLOB parts /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list)
if(EXISTS /etc/apt/sources.list)
  list(APPEND parts /etc/apt/sources.list)
endif()
set(index 0)
foreach(part ${parts})
  file(READ ${part} text)
  get_filename_component(name ${part} NAME)
  math(EXPR index "${index} + 1")
  if(name MATCHES "\\.sources$")
    string(REGEX REPLACE "(^|\n)Types:[^\n]*" "\\1Types: deb-src" text "${text}")
    file(WRITE ${apt}/sources.list.d/${index}-${name} "${text}")
  else()
    string(REGEX MATCHALL "(^|\n)[ \t]*deb[ \t][^\n]*" lines "${text}")
    set(out "")
    foreach(line ${lines})
      string(REGEX REPLACE "^\n?[ \t]*deb[ \t]" "deb-src " line "${line}")
      string(APPEND out "${line}\n")
    endforeach()
    file(WRITE ${apt}/sources.list.d/${index}-${name}.list "${out}")
  endif()
endforeach()

set(options
  -o Dir::Etc::SourceList=${apt}/none.list
  -o Dir::Etc::SourceParts=${apt}/sources.list.d
  -o Dir::State::Lists=${apt}/lists
  -o Dir::Cache=${apt}/cache
  -o APT::Sandbox::User=root
  -q)
message(STATUS "libmikmod for the web: fetching Debian's source package ${PACKAGE} ${VERSION}")
# An archive without source indexes only warns; the source itself must come.
execute_process(COMMAND apt-get ${options} update OUTPUT_QUIET RESULT_VARIABLE status)
execute_process(COMMAND apt-get ${options} --download-only source ${PACKAGE}=${VERSION}
                WORKING_DIRECTORY ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot fetch the source package ${PACKAGE} ${VERSION} (apt-get source failed)")
endif()
file(SHA256 ${OUT}/${PACKAGE}_${VERSION}.dsc dsc_sha256)
if(NOT dsc_sha256 STREQUAL DSC_SHA256)
  message(FATAL_ERROR "${PACKAGE}_${VERSION}.dsc has SHA-256 ${dsc_sha256}, not ${DSC_SHA256}")
endif()
# dpkg-source checks every file against the .dsc and applies Debian's patches.
execute_process(COMMAND dpkg-source -x ${PACKAGE}_${VERSION}.dsc ${source_dir}
                WORKING_DIRECTORY ${OUT} OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${PACKAGE}_${VERSION}.dsc:\n${errors}")
endif()
file(TOUCH ${source_dir}/.unpacked)
