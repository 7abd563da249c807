# The build itself: another generator, a parallel make, a clean tree.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
add_test(NAME parallel_makefile_build
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/makefile_build -DJOBS=${cores}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/build/parallel_makefile_build.cmake)
set_tests_properties(parallel_makefile_build PROPERTIES LABELS build TIMEOUT 900)
