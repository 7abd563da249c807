# The web viewer in headless Chromium (label web). They need the web build and
# the test tools: cmake --build build --target web web_test_tools (./run-tests does).
set(WEB_TOOLS ${CMAKE_BINARY_DIR}/web-tools)
# puppeteer-core at the version in package-lock.json, in a folder of the build.
add_custom_command(OUTPUT ${WEB_TOOLS}/node_modules/.package-lock.json
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WEB_TOOLS}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/web/package.json
          ${CMAKE_CURRENT_SOURCE_DIR}/web/package-lock.json ${WEB_TOOLS}/
  COMMAND npm ci --prefix ${WEB_TOOLS} --no-audit --no-fund --loglevel=error
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/package.json ${CMAKE_CURRENT_SOURCE_DIR}/web/package-lock.json
  COMMENT "Installing the web tests' puppeteer-core into ${WEB_TOOLS}")
add_custom_target(web_test_tools DEPENDS ${WEB_TOOLS}/node_modules/.package-lock.json)

foreach(case pictures sound boom page_thread gesture sharp touch keyboard failures settings share)
  add_test(NAME web_${case}
           COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/web/test_web.js ${case} ${CMAKE_BINARY_DIR}/web
                   $<TARGET_FILE:teasreel-sim> ${CMAKE_CURRENT_BINARY_DIR}/web)
  set_tests_properties(web_${case} PROPERTIES LABELS web RUN_SERIAL ON TIMEOUT 300
                       ENVIRONMENT "NODE_PATH=${WEB_TOOLS}/node_modules;DISPLAY_RENDER=$<TARGET_FILE:display_render>")
endforeach()


# ./run-web's server: ports in use or not ports, types and headers (no browser).
add_test(NAME web_serve COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/web/test_serve.py)

# The page's event log held to teasreel-sim's over the whole show, with the
# desktop's key script (one show, about 40 s). timing: it checks the wall
# clock, so it is not run again under the sanitizers.
add_test(NAME web_trace
         COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/web/trace_test.js ${CMAKE_BINARY_DIR}/web
                 $<TARGET_FILE:teasreel-sim> ${CMAKE_CURRENT_SOURCE_DIR}/real/show_keys.txt)
set_tests_properties(web_trace PROPERTIES LABELS "web;timing" RUN_SERIAL ON TIMEOUT 300
                     ENVIRONMENT NODE_PATH=${WEB_TOOLS}/node_modules)

# The sound ring between the show's worker and its audio worklet, in node (no browser):
# order, wrapping counters, the worklet's stamp.
add_test(NAME web_ring COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/web/test_ring.js ${CMAKE_SOURCE_DIR}/platform/web/page)
set_tests_properties(web_ring PROPERTIES LABELS web)
