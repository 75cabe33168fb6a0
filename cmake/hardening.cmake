# The packaging build (Release) takes Debian's hardening flags from
# dpkg-buildflags with every feature it knows turned on (hardening=+all; on
# Debian 12: the stack protector, _FORTIFY_SOURCE, format checks, and
# relocations made read-only and bound at start): what a Debian package of
# the program is built with. Their optimisation and debugging flags are left
# out, the build type sets those. Without dpkg-buildflags the configure
# stops: a Release build that went on would be the packager's build without
# its hardening, and nothing would say so. The other build types take no
# flags from it, so a system without dpkg-dev builds one of those with its
# own flags.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT (VYR_SANITIZE OR VYR_TSAN OR VYR_LIBFUZZER))
  find_program(VYR_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT VYR_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "A Release build takes Debian's hardening flags from dpkg-buildflags, "
      "which is not installed: install the package dpkg-dev (apt-get install dpkg-dev), or, "
      "on a system without it, configure another build type with your own flags "
      "(-DCMAKE_BUILD_TYPE=RelWithDebInfo).")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run in the source folder, the root its -ffile-prefix-map strips from
    # the paths recorded in the binaries.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${VYR_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${status}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
    string(REPLACE ";" " " shown "${flags}")
    message(STATUS "Hardening (dpkg-buildflags ${kind}): ${shown}")
  endforeach()
endif()
