# The picture writer, for every tool that makes picture files.
add_library(gif_writer STATIC ${CMAKE_CURRENT_SOURCE_DIR}/gif_writer.cpp)
