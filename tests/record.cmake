# teasreel-record's video files, checked with ffprobe and ffmpeg against
# teasreel-sim with the same keys.
add_test(NAME record_video
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/record/test_record.py
                 $<TARGET_FILE:teasreel-record> $<TARGET_FILE:teasreel-sim> ${DIST_DIR})
set_tests_properties(record_video PROPERTIES TIMEOUT 900 ENVIRONMENT DISPLAY_RENDER=$<TARGET_FILE:display_render>)
