# Tests of the installation, registered here where every installed program is
# known. The show folder's unit test; cmake --install into temporary prefixes
# and the .deb, labelled package (the .deb builds a second tree and, as root,
# installs the package system-wide, so it runs alone).
if(TEASREEL_FUZZ)
  return()
endif()
set(test_dir ${CMAKE_SOURCE_DIR}/tests/package)
set(TEST_PYTHON /usr/bin/python3)
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(test_show_folder ${test_dir}/test_show_folder.cpp)
target_link_libraries(test_show_folder PRIVATE show_folder GTest::gtest_main)
gtest_discover_tests(test_show_folder)

set(installed_programs "")
foreach(program teasreel-record teasreel-tool)
  if(TARGET ${program})
    list(APPEND installed_programs ${program})
  endif()
endforeach()

foreach(case files user)
  add_test(NAME install_${case}
           COMMAND ${TEST_PYTHON} ${test_dir}/test_install.py ${CMAKE_BINARY_DIR} ${case}
                   ${CMAKE_BINARY_DIR}/tests ${installed_programs})
endforeach()
set_tests_properties(install_files PROPERTIES TIMEOUT 120 LABELS package)
# The user case starts its own X display like the real-viewer tests. (Built
# with the sanitizers, a system library that the desktop machine loads leaks
# and is unloaded before LeakSanitizer can name it, so that build skips the
# label package.)
set_tests_properties(install_user PROPERTIES TIMEOUT 240 LABELS "package;real" RESOURCE_LOCK real_display
                     RUN_SERIAL TRUE)

add_test(NAME package_deb
         COMMAND ${TEST_PYTHON} ${test_dir}/test_deb.py ${CMAKE_BINARY_DIR} ${installed_programs})
set_tests_properties(package_deb PROPERTIES TIMEOUT 900 LABELS package RUN_SERIAL TRUE)
