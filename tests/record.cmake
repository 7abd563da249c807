# teasreel-record's video files, checked with ffprobe and ffmpeg against
# teasreel-sim with the same keys. It takes minutes (more under the sanitizers):
# COST starts it first, so that on a fresh build tree it runs beside the rest
# rather than alone at the end.
add_test(NAME record_video
         COMMAND ${TEST_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/record/test_record.py
                 $<TARGET_FILE:teasreel-record> $<TARGET_FILE:teasreel-sim> ${DIST_DIR})
set_tests_properties(record_video PROPERTIES TIMEOUT 900 COST 1000 ENVIRONMENT DISPLAY_RENDER=$<TARGET_FILE:display_render>)
