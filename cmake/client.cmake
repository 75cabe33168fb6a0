# The browser client: Debian's esbuild bundles the page whenever a client
# source changes (no network: Debian builds packages offline), and the
# bundle becomes a generated C++ table in the library vyr_client_files, so
# the program carries the client with it. npm only fetches the client's
# test tools (vyr_client_tests below).
find_program(VYR_NODE node REQUIRED)
find_program(VYR_ESBUILD esbuild REQUIRED)

set(VYR_CLIENT_DIR ${CMAKE_SOURCE_DIR}/client)
set(VYR_CLIENT_DIST ${CMAKE_BINARY_DIR}/client-dist)
set(VYR_CLIENT_TABLE ${CMAKE_BINARY_DIR}/generated/client_files_data.cpp)

file(GLOB_RECURSE VYR_CLIENT_SOURCES CONFIGURE_DEPENDS
  ${VYR_CLIENT_DIR}/src/*.js ${VYR_CLIENT_DIR}/public/*)
set(VYR_CLIENT_OUTPUTS
  ${VYR_CLIENT_DIST}/index.html
  ${VYR_CLIENT_DIST}/assets/index-BIhMyyXl.js
  ${VYR_CLIENT_DIST}/assets/index-BIhMyyXl.js.map
  ${VYR_CLIENT_DIST}/vyr-logo.png
  ${VYR_CLIENT_DIST}/redx.png
  ${VYR_CLIENT_DIST}/vyr-icon.svg)

add_custom_command(OUTPUT ${VYR_CLIENT_OUTPUTS}
  COMMAND ${VYR_NODE} scripts/build.mjs ${VYR_ESBUILD} ${PROJECT_VERSION} ${VYR_CLIENT_DIST}
  WORKING_DIRECTORY ${VYR_CLIENT_DIR}
  DEPENDS ${VYR_CLIENT_SOURCES} ${VYR_CLIENT_DIR}/index.html ${VYR_CLIENT_DIR}/scripts/build.mjs
  COMMENT "Bundling the browser client"
  VERBATIM)

add_custom_command(OUTPUT ${VYR_CLIENT_TABLE}
  COMMAND ${VYR_NODE} scripts/embed.mjs ${VYR_CLIENT_DIST} ${VYR_CLIENT_TABLE}
  WORKING_DIRECTORY ${VYR_CLIENT_DIR}
  DEPENDS ${VYR_CLIENT_OUTPUTS} ${VYR_CLIENT_DIR}/scripts/embed.mjs
  COMMENT "Embedding the browser client"
  VERBATIM)

add_library(vyr_client_files STATIC ${VYR_CLIENT_TABLE})
target_include_directories(vyr_client_files PRIVATE ${CMAKE_SOURCE_DIR}/src)

# The client's own tests: every *.test.mjs under client/test/unit and
# client/test/browser (new files are found at run time). The browser tests
# start the built program and Debian's chromium through playwright-core,
# which npm installs when node_modules is missing or older than the lock
# file.
function(vyr_client_tests)
  find_program(VYR_NPM npm REQUIRED)
  # npm ci writes this file last, so it marks a complete install.
  set(tools_stamp ${VYR_CLIENT_DIR}/node_modules/.package-lock.json)
  add_custom_command(OUTPUT ${tools_stamp}
    COMMAND ${VYR_NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${VYR_CLIENT_DIR}
    DEPENDS ${VYR_CLIENT_DIR}/package.json ${VYR_CLIENT_DIR}/package-lock.json
    COMMENT "Installing the client's test tools (npm ci)"
    VERBATIM)
  add_custom_target(vyr_client_test_tools ALL DEPENDS ${tools_stamp})

  add_test(NAME client.unit
    COMMAND ${VYR_NODE} test/run.mjs unit
    WORKING_DIRECTORY ${VYR_CLIENT_DIR})
  add_test(NAME client.browser
    COMMAND ${VYR_NODE} test/run.mjs browser
    WORKING_DIRECTORY ${VYR_CLIENT_DIR})
  set_tests_properties(client.browser PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "VYR_EXE=$<TARGET_FILE:vyr-packet-desktop>;VYR_VERSION=${PROJECT_VERSION};VYR_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
endfunction()
