# The viewer for the browser, built with Debian's emscripten in a build folder
# of its own (build/web-build) into build/web, which any static web server can
# serve: `cmake --build build --target web`. Not part of the normal build.
set(WEB_OUT ${CMAKE_BINARY_DIR}/web)
set(WEB_BUILD ${CMAKE_BINARY_DIR}/web-build)
set(WEB_SOURCE ${CMAKE_CURRENT_LIST_DIR})
find_program(EMCMAKE emcmake)
if(NOT EMCMAKE)
  set(EMCMAKE ${CMAKE_COMMAND} -E echo "the web build needs Debian's emscripten (apt-get install emscripten)" &&
      false)
endif()

# The show's data files, as the build makes them, and the default SOUND.CFG.
get_property(web_dist_files GLOBAL PROPERTY DIST_FILES)
set(web_names)
foreach(file ${web_dist_files})
  get_filename_component(name ${file} NAME)
  list(APPEND web_names ${name})
endforeach()
list(APPEND web_names SOUND.CFG)
list(JOIN web_names "\", \"" web_names_json)
file(GENERATE OUTPUT ${WEB_BUILD}/files.json CONTENT "[\"${web_names_json}\"]\n")

add_custom_target(web_show_files
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WEB_OUT}/show
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${web_dist_files} ${DIST_DIR}/SOUND.CFG ${WEB_OUT}/show/
  DEPENDS dist_data
  COMMENT "Copying the show's files into the web folder")
add_dependencies(web_show_files dist_data)

get_target_property(web_display_dir display BINARY_DIR)
set(web_text_font ${web_display_dir}/text_font.cpp)

# Debian's emscripten runs its JS optimizer with the system node, which finds
# node-acorn only through NODE_PATH.
set(web_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
add_custom_target(web
  COMMAND ${CMAKE_COMMAND} -DOUT=${WEB_BUILD}/sources -P ${WEB_SOURCE}/libmikmod_source.cmake
  COMMAND ${web_env} ${EMCMAKE} ${CMAKE_COMMAND} -S ${WEB_SOURCE} -B ${WEB_BUILD} -G Ninja
          -DCMAKE_BUILD_TYPE=Release -DTEASREEL_SOURCE=${CMAKE_SOURCE_DIR} -DTEASREEL_VERSION=${PROJECT_VERSION}
          -DLIBMIKMOD_SOURCE=${WEB_BUILD}/sources/libmikmod-3.3.11.1 -DWEB_OUT=${WEB_OUT}
          -DTEXT_FONT_SOURCE=${web_text_font}
  COMMAND ${web_env} ${CMAKE_COMMAND} --build ${WEB_BUILD}
  # show/files.json: the show's files and the program, with their sizes for the progress bar.
  COMMAND ${CMAKE_COMMAND} -DNAMES=${WEB_BUILD}/files.json -DOUT=${WEB_OUT} -P ${WEB_SOURCE}/files_json.cmake
  USES_TERMINAL
  COMMENT "Building the viewer for the browser (emscripten) into ${WEB_OUT}")
add_dependencies(web web_show_files)
# The text font is drawn by a tool of this build (make_text_font, run for the display library).
add_dependencies(web display)
