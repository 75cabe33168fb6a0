# The tests, benchmarks and the seeded fuzz run (included by CMakeLists.txt
# when BUILD_TESTING is on): GoogleTest, the X11 test libraries and npm's
# test tools are needed only here.
find_package(GTest REQUIRED)
enable_testing()
include(GoogleTest)

# Test code is compiled for debugging rather than speed (-Og): it drives
# the core, which keeps the build type's optimisation, and compiles in half
# the time. The benchmarks keep the build type's flags, since they measure.
function(vyr_test_code target)
  target_compile_options(${target} PRIVATE ${VYR_WARNINGS} $<$<NOT:$<CONFIG:Debug>>:-Og>)
endfunction()

# Unit and integration tests: one executable, so a change relinks once.
file(GLOB_RECURSE VYR_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
list(FILTER VYR_TEST_SOURCES EXCLUDE REGEX "/tests/interop/")
add_executable(vyr_tests ${VYR_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/layers/layer_check.cpp)
target_include_directories(vyr_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
vyr_test_code(vyr_tests)
vyr_unity_build(vyr_tests)
target_precompile_headers(vyr_tests PRIVATE ${VYR_COMMON_HEADERS} <gtest/gtest.h>)
target_link_libraries(vyr_tests PRIVATE vyr_core GTest::gtest GTest::gtest_main)
# The tests' environment. TSAN_OPTIONS is read only by a ThreadSanitizer
# build; it is set in every build so the check below sees the same list.
set(VYR_TEST_ENV "VYR_EXE=$<TARGET_FILE:vyr-packet-desktop>"
  "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1")
# Not through gtest_discover_tests' PROPERTIES: it writes each element of a
# list as an argument of its own, so every value after the first became a
# property name and was lost. A file CTest includes after the discovered
# tests sets the whole list on each of them.
gtest_discover_tests(vyr_tests DISCOVERY_TIMEOUT 60 TEST_LIST vyr_tests_discovered)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/vyr_tests_environment.cmake CONTENT
"foreach(test IN LISTS vyr_tests_discovered)
  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${VYR_TEST_ENV}]==])
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/vyr_tests_environment.cmake)
add_test(NAME cmake.test_environment
  COMMAND ${CMAKE_COMMAND} -D CTEST=${CMAKE_CTEST_COMMAND} -D BUILD_DIR=${CMAKE_BINARY_DIR}
          -P ${CMAKE_SOURCE_DIR}/tests/check_test_environment.cmake)
add_dependencies(vyr_tests vyr-packet-desktop)
# Preloaded into the program by a dial test: a getaddrinfo under which one
# name's look-up never answers, so the test needs no DNS server.
add_library(vyr_hanging_lookup MODULE tests/e2e/hanging_lookup.cpp)
vyr_test_code(vyr_hanging_lookup)
target_link_libraries(vyr_hanging_lookup PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(vyr_tests PRIVATE VYR_HANGING_LOOKUP="$<TARGET_FILE:vyr_hanging_lookup>")
add_dependencies(vyr_tests vyr_hanging_lookup)
# Preloaded into the program by the stop tests: a disk whose syncs wait
# while a gate file exists, so a save is held under way.
add_library(vyr_held_fsync MODULE tests/e2e/held_fsync.cpp)
vyr_test_code(vyr_held_fsync)
target_link_libraries(vyr_held_fsync PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(vyr_tests PRIVATE VYR_HELD_FSYNC="$<TARGET_FILE:vyr_held_fsync>")
add_dependencies(vyr_tests vyr_held_fsync)

# The desktop window's tests: the built program on a private virtual display
# with its own session bus and a window manager, one display per test so
# they run in parallel. The screenshot is kept in the build folder.
pkg_check_modules(VYR_X11 REQUIRED IMPORTED_TARGET x11 cairo glib-2.0)
file(GLOB VYR_GUI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/desktop_gui/*_gui.cpp)
# The event hop needs only GLib and the icon's motif only cairo, so their
# tests take their sources directly.
add_executable(vyr_desktop_gui_tests ${VYR_GUI_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/src/desktop/event_hop.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/icon_motif.cpp)
target_include_directories(vyr_desktop_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
vyr_test_code(vyr_desktop_gui_tests)
vyr_unity_build(vyr_desktop_gui_tests)
target_link_libraries(vyr_desktop_gui_tests PRIVATE vyr_core GTest::gtest GTest::gtest_main PkgConfig::VYR_X11)
# The window tests drive the page through a script named in the environment
# (src/desktop/test_probe.h). That hook is built only into a copy of the
# module in gui-test/, beside a copy of the program that loads it; the
# shipped module has no such hook.
set(VYR_GUI_TEST_DIR ${CMAKE_BINARY_DIR}/gui-test)
add_library(vyr_desktop_window_probed MODULE $<TARGET_OBJECTS:vyr_desktop_common> ${VYR_DESKTOP_SHELL}
  ${VYR_DESKTOP_TEST_PROBE})
set_target_properties(vyr_desktop_window_probed PROPERTIES PREFIX "" OUTPUT_NAME vyr-desktop-window
  LIBRARY_OUTPUT_DIRECTORY ${VYR_GUI_TEST_DIR})
vyr_desktop_module(vyr_desktop_window_probed)
target_compile_definitions(vyr_desktop_window_probed PRIVATE VYR_DESKTOP_TEST_PROBE)
add_custom_command(OUTPUT ${VYR_GUI_TEST_DIR}/vyr-packet-desktop
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vyr-packet-desktop> ${VYR_GUI_TEST_DIR}/vyr-packet-desktop
  DEPENDS vyr-packet-desktop)
add_custom_target(vyr_gui_test_program ALL DEPENDS ${VYR_GUI_TEST_DIR}/vyr-packet-desktop vyr_desktop_window_probed)
add_dependencies(vyr_desktop_gui_tests vyr-packet-desktop vyr_gui_test_program)
target_compile_definitions(vyr_desktop_gui_tests PRIVATE
  VYR_SHIPPED_WINDOW_MODULE="$<TARGET_FILE:vyr_desktop_window>"
  VYR_PROBED_WINDOW_MODULE="$<TARGET_FILE:vyr_desktop_window_probed>")
foreach(gui_case PageTalksToTheStationAndTheStationToThePage ASecondStartBringsTheFirstWindowBackAndEnds
                 GeometryKeptAtCloseIsRestoredAtTheNextStart AMaximizedWindowComesBackMaximized
                 AFirstRunOpensCentredAtTheDefaultSize OnlyTheTopFrameReachesTheStationAndNoOutsideAddressIsLoaded
                 AnEntryLoggedBeforeTheCloseIsOnDiskWhenTheProgramEnds AStopSignalClosesTheWindowAndStopsTheStationCleanly)
  add_test(NAME desktop_window.${gui_case}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop_gui/run_under_x.sh $<TARGET_FILE:vyr_desktop_gui_tests>
                   --gtest_filter=DesktopWindowTest.${gui_case})
  set_tests_properties(desktop_window.${gui_case} PROPERTIES TIMEOUT 180
    ENVIRONMENT "VYR_EXE=${VYR_GUI_TEST_DIR}/vyr-packet-desktop;VYR_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}")
endforeach()
add_test(NAME desktop_window.EventHop COMMAND vyr_desktop_gui_tests --gtest_filter=EventHopTest.*)
add_test(NAME desktop_window.ShippedModule COMMAND vyr_desktop_gui_tests --gtest_filter=ShippedWindowModuleTest.*)
add_test(NAME desktop_window.IconMotif COMMAND vyr_desktop_gui_tests --gtest_filter=IconMotifTest.*)

vyr_client_tests()

# The layer check: every include of src/ looks down the layer table in
# tests/layers/layer_check.cpp (mirrored in docs/architecture.md).
add_executable(vyr_layer_check tests/layers/layer_check_main.cpp tests/layers/layer_check.cpp)
target_include_directories(vyr_layer_check PRIVATE ${CMAKE_SOURCE_DIR}/tests)
vyr_test_code(vyr_layer_check)
add_test(NAME layers.include_directions COMMAND vyr_layer_check ${CMAKE_SOURCE_DIR}/src)

# Interoperability tests against a pair of real software TNCs (direwolf)
# that hear each other over loopback: the audio forwarder stands in for the
# radio channel, the bind shim keeps the TNCs' listeners on 127.0.0.1, and
# their logs stay in the build folder.
add_executable(vyr_audio_forward tests/interop/audio_forward.cpp)
vyr_test_code(vyr_audio_forward)
add_library(vyr_loopback_bind MODULE tests/interop/loopback_bind.cpp)
vyr_test_code(vyr_loopback_bind)
target_link_libraries(vyr_loopback_bind PRIVATE ${CMAKE_DL_LIBS})
file(GLOB VYR_INTEROP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/interop/*_test.cpp)
add_executable(vyr_interop_tests ${VYR_INTEROP_SOURCES})
target_include_directories(vyr_interop_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
vyr_test_code(vyr_interop_tests)
vyr_unity_build(vyr_interop_tests)
target_compile_definitions(vyr_interop_tests PRIVATE
  VYR_AUDIO_FORWARD="$<TARGET_FILE:vyr_audio_forward>"
  VYR_LOOPBACK_BIND="$<TARGET_FILE:vyr_loopback_bind>"
  VYR_INTEROP_LOG_DIR="${CMAKE_BINARY_DIR}/interop-logs")
target_link_libraries(vyr_interop_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main Threads::Threads)
add_dependencies(vyr_interop_tests vyr-packet-desktop vyr_audio_forward vyr_loopback_bind)
gtest_discover_tests(vyr_interop_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX interop.
  PROPERTIES ENVIRONMENT "VYR_EXE=$<TARGET_FILE:vyr-packet-desktop>" TIMEOUT 120)

# Benchmarks are run on demand, but built with everything else so a change
# that breaks one fails the build (and `make test`) at once. They share the
# tests' fake servers and clients from tests/.
file(GLOB VYR_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(bench_src ${VYR_BENCH_SOURCES})
  get_filename_component(bench_name ${bench_src} NAME_WE)
  add_executable(${bench_name} ${bench_src})
  target_include_directories(${bench_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${bench_name} PRIVATE ${VYR_WARNINGS})
  target_link_libraries(${bench_name} PRIVATE vyr_core)
endforeach()
# The end-to-end driver starts the built program (`make bench-report`).
target_compile_definitions(station_bench PRIVATE VYR_BENCH_PROGRAM="$<TARGET_FILE:vyr-packet-desktop>"
                                                VYR_BENCH_BARE_READER="$<TARGET_FILE:bare_reader>")
add_dependencies(station_bench vyr-packet-desktop bare_reader)

# Randomized run of the decoders that read bytes from the air or the network,
# built with AddressSanitizer and UBSan from just the sources they need (so
# the rest of the build stays uninstrumented). A short deterministic run is
# one of the tests. To fuzz another function, register it in a file under
# tests/fuzz/ and add its sources here. Left out of a ThreadSanitizer build,
# which cannot be combined with AddressSanitizer.
if(NOT VYR_TSAN)
set(VYR_FUZZ_SOURCES
  src/ax25/ax25.cpp src/ax25/netrom.cpp src/ax25/monitor_text.cpp src/text/upper_case.cpp
  src/text/white_space.cpp
  src/ax25/unproto_frame.cpp src/text/json_string.cpp src/text/packet_text.cpp src/text/utf8.cpp src/text/log_text.cpp
  src/agw/monitor_text.cpp src/agw/text_scan.cpp
  src/agw/frame.cpp src/agw/stream_decoder.cpp src/agw/monitor_event.cpp)
file(GLOB VYR_FUZZ_ENTRIES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
add_executable(vyr_fuzz ${VYR_FUZZ_ENTRIES} ${VYR_FUZZ_SOURCES})
target_include_directories(vyr_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
# -O1, AddressSanitizer's advice: quick to compile, and the checks keep
# their reports exact.
target_compile_options(vyr_fuzz PRIVATE ${VYR_WARNINGS} $<$<NOT:$<CONFIG:Debug>>:-O1>
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
vyr_unity_build(vyr_fuzz)
target_link_options(vyr_fuzz PRIVATE -fsanitize=address,undefined)
target_link_libraries(vyr_fuzz PRIVATE nlohmann_json::nlohmann_json)
add_test(NAME fuzz.decoders COMMAND vyr_fuzz --iterations 4000)
# A smaller quarantine halves the run time; freed blocks are still poisoned.
set_tests_properties(fuzz.decoders PROPERTIES ENVIRONMENT "ASAN_OPTIONS=quarantine_size_mb=16")
endif()

# `make fuzz` compiles with clang, the rest of the build with g++: clang
# reads every file of the fuzz build, in its own configuration, so code only
# g++ accepts fails here rather than in the next fuzzing session. Front end
# only (no instrumented code), about two CPU-minutes.
find_program(VYR_CLANGXX clang++ REQUIRED)
add_test(NAME fuzz.clang_build
  COMMAND ${VYR_NODE} ${CMAKE_SOURCE_DIR}/scripts/check-fuzz-build.mjs ${CMAKE_BINARY_DIR}/fuzz-clang-check 4)
set_tests_properties(fuzz.clang_build PROPERTIES PROCESSORS 4 TIMEOUT 900)

# The install tests: a fixture stages `cmake --install` under a DESTDIR with
# a prefix of its own (any prefix must work), then the installed tree, its
# program in web mode and as a window on a private display are checked; the
# package test runs CPack into a folder of its own and lintian on the result.
set(VYR_INSTALL_STAGE ${CMAKE_BINARY_DIR}/install-test)
set(VYR_INSTALL_TEST_PREFIX /opt/vyr-packet-desktop)
add_test(NAME install.stage
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DDESTDIR=${VYR_INSTALL_STAGE}
    -DPREFIX=${VYR_INSTALL_TEST_PREFIX} -P ${CMAKE_SOURCE_DIR}/tests/install/stage.cmake)
set_tests_properties(install.stage PROPERTIES FIXTURES_SETUP vyr_installed)

file(GLOB VYR_INSTALL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/install/*_install.cpp)
add_executable(vyr_install_tests ${VYR_INSTALL_TEST_SOURCES})
target_include_directories(vyr_install_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
vyr_test_code(vyr_install_tests)
vyr_unity_build(vyr_install_tests)
target_compile_definitions(vyr_install_tests PRIVATE VYR_CPACK="${CMAKE_CPACK_COMMAND}"
  VYR_BUILD_DIR="${CMAKE_BINARY_DIR}" VYR_INSTALL_DESTDIR="${VYR_INSTALL_STAGE}"
  VYR_INSTALL_PREFIX="${VYR_INSTALL_TEST_PREFIX}" VYR_MODULE_INSTALL_DIR="${VYR_MODULE_INSTALL_DIR}"
  VYR_APP_ID="${VYR_APP_ID}" VYR_PROJECT_DESCRIPTION="${PROJECT_DESCRIPTION}" VYR_BUILD_DATE="${VYR_BUILD_DATE}"
  VYR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VYR_CMAKE="${CMAKE_COMMAND}" VYR_CXX_COMPILER="${CMAKE_CXX_COMPILER}")
target_link_libraries(vyr_install_tests PRIVATE vyr_core GTest::gtest GTest::gtest_main PkgConfig::VYR_X11)
add_dependencies(vyr_install_tests vyr-packet-desktop vyr_desktop_window vyr_icons vyr_man_page vyr_changelog)
gtest_discover_tests(vyr_install_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX install. TEST_FILTER "InstalledTreeTest.*"
  PROPERTIES FIXTURES_REQUIRED vyr_installed SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME install.window
         COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop_gui/run_under_x.sh $<TARGET_FILE:vyr_install_tests>
                 --gtest_filter=InstalledWindowTest.*)
set_tests_properties(install.window PROPERTIES FIXTURES_REQUIRED vyr_installed TIMEOUT 180)
add_test(NAME install.package COMMAND vyr_install_tests --gtest_filter=DebianPackageTest.*)
set_tests_properties(install.package PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
# The packager's build where dpkg-dev is missing: a configure in a folder of
# its own and a package step, each stopped at its first check.
add_test(NAME install.missing_dpkg_dev COMMAND vyr_install_tests --gtest_filter=MissingDpkgDevTest.*)
