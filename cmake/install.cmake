# Installing the station like any other Linux program: `cmake --install`
# puts the executable in bin/, the window module in a library folder of its
# own, a desktop entry, the theme icons and a manual page under share/; CPack
# turns the same tree into a Debian package (`cpack -G DEB`, or the build's
# `package` target). Included at the end of the top-level CMakeLists.txt.
include(GNUInstallDirs)

# The desktop's application id (the single-instance name the program gives
# its window, lib/desktop_startup.cpp). The entry and the icon carry it as
# their name, so a desktop matches the open window to its menu entry.
set(VYR_APP_ID org.vyrpacket.VyrDesktop)
set(VYR_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/vyr-packet-desktop)

# The program looks for its window module beside itself (the build folder)
# and then here, relative to its own folder, so the installed tree works
# under any prefix and when staged under DESTDIR.
file(RELATIVE_PATH VYR_MODULE_DIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${VYR_MODULE_INSTALL_DIR})
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/entry/window_module_path.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VYR_INSTALLED_WINDOW_MODULE_DIR="${VYR_MODULE_DIR_FROM_BIN}")

# The theme icons, drawn at build time from the window icon's motif: 32 and
# 128 pixels, and 128 at double density as 256.
pkg_check_modules(VYR_CAIRO REQUIRED IMPORTED_TARGET cairo)
add_executable(vyr_draw_icons ${CMAKE_SOURCE_DIR}/packaging/draw_icons.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/icon_motif.cpp)
target_include_directories(vyr_draw_icons PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vyr_draw_icons PRIVATE ${VYR_WARNINGS})
target_link_libraries(vyr_draw_icons PRIVATE PkgConfig::VYR_CAIRO)
set(VYR_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(VYR_ICON_SIZES 32 128 256)
set(VYR_ICON_FILES)
foreach(size ${VYR_ICON_SIZES})
  list(APPEND VYR_ICON_FILES ${VYR_ICON_DIR}/${size}x${size}/apps/${VYR_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${VYR_ICON_FILES}
  COMMAND vyr_draw_icons ${VYR_ICON_DIR} ${VYR_APP_ID} ${VYR_ICON_SIZES}
  DEPENDS vyr_draw_icons
  COMMENT "Drawing the theme icons"
  VERBATIM)
add_custom_target(vyr_icons ALL DEPENDS ${VYR_ICON_FILES})

# The manual page, written from the built program's own --help output.
set(VYR_MAN_PAGE ${CMAKE_BINARY_DIR}/man/vyr-packet-desktop.1)
add_custom_command(OUTPUT ${VYR_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${VYR_NODE} ${CMAKE_SOURCE_DIR}/packaging/man-page.mjs $<TARGET_FILE:vyr-packet-desktop>
    ${PROJECT_VERSION} ${VYR_MAN_PAGE}
  DEPENDS vyr-packet-desktop ${CMAKE_SOURCE_DIR}/packaging/man-page.mjs
  COMMENT "Writing the manual page"
  VERBATIM)
add_custom_target(vyr_man_page ALL DEPENDS ${VYR_MAN_PAGE})

install(TARGETS vyr-packet-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vyr_desktop_window LIBRARY DESTINATION ${VYR_MODULE_INSTALL_DIR})
install(FILES ${VYR_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${VYR_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
# The entry starts the program by its full installed path, which is known
# only at install time (CPack installs under its own prefix), so the entry
# is written then, in a folder of its own per prefix and staging folder.
install(CODE "
  string(MD5 vyr_entry_key \"\${CMAKE_INSTALL_PREFIX}|\$ENV{DESTDIR}\")
  set(vyr_entry \"${CMAKE_BINARY_DIR}/desktop-entry/\${vyr_entry_key}/${VYR_APP_ID}.desktop\")
  set(VYR_ENTRY_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vyr-packet-desktop\")
  set(VYR_APP_ID ${VYR_APP_ID})
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/vyr-packet-desktop.desktop.in\" \"\${vyr_entry}\" @ONLY)
  file(INSTALL \"\${vyr_entry}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")

# The Debian package: its library dependencies are computed from the
# binaries by dpkg-shlibdeps (package dpkg-dev); the installed files are
# stripped of their debugging information.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyr-packet-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "station program for amateur packet radio")
# CPack puts the summary first and indents these lines under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vyr Packet Desktop talks to a KISS or AGWPE TNC over TCP: an unproto
monitor, connected AX.25 sessions, beacons and a message board, in a
desktop window or served to browsers on the local network (--web).")
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vyr Packet Desktop developers <developers@vyrpacket.org>")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The install tests: a fixture stages `cmake --install` under a DESTDIR with
# a prefix of its own (any prefix must work), then the installed tree, its
# program in web mode and as a window on a private display are checked; the
# package test runs CPack into a folder of its own.
set(VYR_INSTALL_STAGE ${CMAKE_BINARY_DIR}/install-test)
set(VYR_INSTALL_TEST_PREFIX /opt/vyr-packet-desktop)
add_test(NAME install.stage
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DDESTDIR=${VYR_INSTALL_STAGE}
    -DPREFIX=${VYR_INSTALL_TEST_PREFIX} -P ${CMAKE_SOURCE_DIR}/tests/install/stage.cmake)
set_tests_properties(install.stage PROPERTIES FIXTURES_SETUP vyr_installed)

file(GLOB VYR_INSTALL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/install/*_install.cpp)
add_executable(vyr_install_tests ${VYR_INSTALL_TEST_SOURCES})
target_include_directories(vyr_install_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(vyr_install_tests PRIVATE ${VYR_WARNINGS})
target_compile_definitions(vyr_install_tests PRIVATE VYR_CPACK="${CMAKE_CPACK_COMMAND}"
  VYR_BUILD_DIR="${CMAKE_BINARY_DIR}" VYR_INSTALL_DESTDIR="${VYR_INSTALL_STAGE}"
  VYR_INSTALL_PREFIX="${VYR_INSTALL_TEST_PREFIX}")
target_link_libraries(vyr_install_tests PRIVATE vyr_core GTest::gtest GTest::gtest_main PkgConfig::VYR_X11)
add_dependencies(vyr_install_tests vyr-packet-desktop vyr_desktop_window vyr_icons vyr_man_page)
gtest_discover_tests(vyr_install_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX install. TEST_FILTER "InstalledTreeTest.*"
  PROPERTIES FIXTURES_REQUIRED vyr_installed SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME install.window
         COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop_gui/run_under_x.sh $<TARGET_FILE:vyr_install_tests>
                 --gtest_filter=InstalledWindowTest.*)
set_tests_properties(install.window PROPERTIES FIXTURES_REQUIRED vyr_installed TIMEOUT 180)
add_test(NAME install.package COMMAND vyr_install_tests --gtest_filter=DebianPackageTest.*)
set_tests_properties(install.package PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
