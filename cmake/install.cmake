# Installing the station like any other Linux program: `cmake --install`
# puts the executable in bin/, the window module in a library folder of its
# own, a desktop entry, the theme icons, the AppStream metainfo, the manual
# page and the package's documents under share/; CPack turns the same tree
# into a Debian package (`cpack -G DEB`, or the build's `package` target).
# Included by the top-level CMakeLists.txt after the program's targets.

# The module goes to the multiarch library folder wherever the system has
# one (lib/x86_64-linux-gnu/vyr-packet-desktop/ on Debian), also under
# /usr/local: a private folder one level below a folder of the linker's, so
# CPack adds no ldconfig scripts to the package (it does for a module whose
# folder sits directly in /usr/lib) and `apt remove` leaves no record behind.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)

# The desktop's application id (the single-instance name the program gives
# its window, src/entry/desktop_startup.cpp). The entry, the icon and the metainfo
# carry it as their name, so a desktop matches the open window to its menu
# entry and a software centre the entry to its description.
set(VYR_APP_ID org.vyrpacket.VyrDesktop)
set(VYR_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/vyr-packet-desktop)
set(VYR_DOC_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/doc/vyr-packet-desktop)
set(VYR_MAINTAINER "Vyr Packet Desktop developers <developers@vyrpacket.org>")
# The date of this build (SOURCE_DATE_EPOCH, when set, for a reproducible
# one): the manual page's, the changelog's and the metainfo's release date.
string(TIMESTAMP VYR_BUILD_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VYR_BUILD_DATE_RFC2822 "%a, %d %b %Y 00:00:00 +0000" UTC)
find_program(VYR_GZIP gzip REQUIRED)

# The program looks for its window module beside itself (the build folder)
# and then here, relative to its own folder, so the installed tree works
# under any prefix and when staged under DESTDIR.
file(RELATIVE_PATH VYR_MODULE_DIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${VYR_MODULE_INSTALL_DIR})
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/entry/window_module_path.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VYR_INSTALLED_WINDOW_MODULE_DIR="${VYR_MODULE_DIR_FROM_BIN}")
# A definition of its own: compiled alone, without the core's precompiled
# headers (which were made without it).
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/entry/window_module_path.cpp PROPERTY SKIP_PRECOMPILE_HEADERS ON)

# The theme icons, drawn at build time from the window icon's motif: 32, 48
# and 128 pixels, 128 at double density as 256, and the scalable drawing.
pkg_check_modules(VYR_CAIRO REQUIRED IMPORTED_TARGET cairo cairo-svg)
add_executable(vyr_draw_icons ${CMAKE_SOURCE_DIR}/packaging/draw_icons.cpp
  ${CMAKE_SOURCE_DIR}/src/desktop/icon_motif.cpp)
target_include_directories(vyr_draw_icons PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vyr_draw_icons PRIVATE ${VYR_WARNINGS})
target_link_libraries(vyr_draw_icons PRIVATE PkgConfig::VYR_CAIRO)
set(VYR_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(VYR_ICON_SIZES 32 48 128 256)
set(VYR_ICON_FILES ${VYR_ICON_DIR}/scalable/apps/${VYR_APP_ID}.svg)
foreach(size ${VYR_ICON_SIZES})
  list(APPEND VYR_ICON_FILES ${VYR_ICON_DIR}/${size}x${size}/apps/${VYR_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${VYR_ICON_FILES}
  COMMAND vyr_draw_icons ${VYR_ICON_DIR} ${VYR_APP_ID} ${VYR_ICON_SIZES} scalable
  DEPENDS vyr_draw_icons
  COMMENT "Drawing the theme icons"
  VERBATIM)
add_custom_target(vyr_icons ALL DEPENDS ${VYR_ICON_FILES})

# The manual page, written from the built program's own --help output and
# gzipped as Debian keeps manual pages (-n: no name or time in the header,
# so the same page gives the same bytes).
set(VYR_MAN_PAGE ${CMAKE_BINARY_DIR}/man/vyr-packet-desktop.1)
add_custom_command(OUTPUT ${VYR_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${VYR_NODE} ${CMAKE_SOURCE_DIR}/packaging/man-page.mjs $<TARGET_FILE:vyr-packet-desktop>
    ${PROJECT_VERSION} ${VYR_BUILD_DATE} ${PROJECT_DESCRIPTION} ${VYR_MAN_PAGE}
  COMMAND ${VYR_GZIP} -9nf ${VYR_MAN_PAGE}
  DEPENDS vyr-packet-desktop ${CMAKE_SOURCE_DIR}/packaging/man-page.mjs
  COMMENT "Writing the manual page"
  VERBATIM)
add_custom_target(vyr_man_page ALL DEPENDS ${VYR_MAN_PAGE}.gz)

# The package's documents: the machine-readable copyright and the changelog,
# gzipped.
set(VYR_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${VYR_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${VYR_CHANGELOG}.gz
  COMMAND ${VYR_GZIP} -9nkf ${VYR_CHANGELOG}
  DEPENDS ${VYR_CHANGELOG}
  VERBATIM)
add_custom_target(vyr_changelog ALL DEPENDS ${VYR_CHANGELOG}.gz)

# The software centres' description of the application (AppStream).
set(VYR_METAINFO ${CMAKE_BINARY_DIR}/metainfo/${VYR_APP_ID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in ${VYR_METAINFO} @ONLY)

install(TARGETS vyr-packet-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vyr_desktop_window LIBRARY DESTINATION ${VYR_MODULE_INSTALL_DIR})
install(FILES ${VYR_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${VYR_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${VYR_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${VYR_CHANGELOG}.gz
  DESTINATION ${VYR_DOC_INSTALL_DIR})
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
# binaries by dpkg-shlibdeps (package dpkg-dev; cmake/cpack_tools.cmake stops
# the package step without it); the installed files are stripped of their
# debugging information.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyr-packet-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# CPack puts the summary first and indents these lines under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vyr Packet Desktop talks to a KISS or AGWPE TNC over TCP: an unproto
monitor, connected AX.25 sessions, beacons and a message board, in a
desktop window or served to browsers on the local network (--web).")
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VYR_MAINTAINER})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the page needs to draw two top-bar buttons' symbols (without them
# they are empty boxes), and xdg-open for the log-folder button.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-symbola, fonts-noto-color-emoji, xdg-utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_tools.cmake)
include(CPack)
