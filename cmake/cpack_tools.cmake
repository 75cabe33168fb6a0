# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE, set in
# cmake/install.cmake). The Debian package's Depends come from
# dpkg-shlibdeps; without it CPack writes a package that depends on nothing
# and exits as if all were well, so the package step stops here instead.
# The variable is the one CPack's own look-up uses: both find the same
# program.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
  if(NOT SHLIBDEPS_EXECUTABLE)
    message(FATAL_ERROR "The Debian package takes its dependencies (Depends) from dpkg-shlibdeps, "
      "which is not installed: install the package dpkg-dev (apt-get install dpkg-dev).")
  endif()
endif()
