#!/usr/bin/env bash
# The packager's build as the README gives it (Release, which takes Debian's
# hardening flags), program only (BUILD_TESTING=OFF) and with warnings as
# errors, then its Debian package through lintian: a release build or
# package that breaks fails `make test`. Also shows that building the
# program needs no test package: GoogleTest and the X11 test libraries are
# never looked for.
# scripts/check-release-build.sh [<build folder> [<parallel jobs>]]
set -euo pipefail
build=${1:-build-release}
jobs=${2:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVYR_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
if grep -Eq '^(GTest_DIR|GTEST_[A-Z_]*|VYR_X11_[A-Z_]*):' "$build/CMakeCache.txt" ||
   [ -e "$build/vyr_tests" ] || [ -e "$build/CTestTestfile.cmake" ]; then
  echo "check-release-build: the program-only build looked for or built test parts" >&2
  exit 1
fi
rm -rf "$build/package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
lintian --fail-on error,warning "$build"/package/*.deb
echo "check-release-build: the Release build and its package are clean"
