#!/usr/bin/env bash
# Installs every system package the build and the tests need. Quick when all
# are present: one dpkg-query, no network.
set -euo pipefail
packages=(
  g++ cmake ninja-build make pkg-config
  libboost1.81-dev nlohmann-json3-dev libgtest-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-utils openbox dbus dbus-x11
  chromium
  # The page's symbols (full screen U+26F6, log folder U+1F4C2, the hourglass
  # U+23F3) are in no font a fresh system has: Symbola draws them all, the
  # colour emoji font draws the emoji the way the desktops show them.
  fonts-symbola fonts-noto-color-emoji
  direwolf
  # the install tests: the entry's validator, the manual page's renderer,
  # dpkg-shlibdeps for the Debian package's dependencies
  desktop-file-utils groff-base dpkg-dev
  # make fuzz: clang with libFuzzer and its sanitizer runtimes
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js and npm bundle the browser client and run its tests. A machine may
# carry them from another source than Debian's packages; any will do.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
