# The folder the desktop programs run in: the current one when it holds the
# show's data files, else the per-user show folder. Its install folders are
# added by package/, which knows them.
add_library(show_folder OBJECT ${CMAKE_CURRENT_LIST_DIR}/show_folder.cpp)
