# Run by cmake --install (and cpack): writes the desktop entries with the
# whole path of the programs under the prefix they are installed in, which
# may differ from the one the build was configured with. Set by the caller:
# entry_sources (NAME.desktop.in files), entry_bindir, entry_destination.
function(full_path folder result)
  if(IS_ABSOLUTE "${folder}")
    set(${result} "${folder}" PARENT_SCOPE)
  else()
    set(${result} "${CMAKE_INSTALL_PREFIX}/${folder}" PARENT_SCOPE)
  endif()
endfunction()

full_path("${entry_bindir}" bindir)
full_path("${entry_destination}" destination)
foreach(source ${entry_sources})
  get_filename_component(name "${source}" NAME)
  string(REGEX REPLACE "\\.desktop\\.in$" "" name "${name}")
  # The Exec rules: a path with spaces or reserved characters goes in double
  # quotes, with " ` $ \ escaped; then the value's own \ is doubled.
  set(exec "${bindir}/${name}")
  if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
  endif()
  string(REPLACE "\\" "\\\\" exec "${exec}")
  file(READ "${source}" text)
  string(REPLACE "@EXEC@" "${exec}" text "${text}")
  set(entry "${destination}/${name}.desktop")
  message(STATUS "Installing: $ENV{DESTDIR}${entry}")
  file(WRITE "$ENV{DESTDIR}${entry}" "${text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
endforeach()
