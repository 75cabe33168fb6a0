#!/usr/bin/env bash
# Installs the Debian packages one use of the tree needs:
#   scripts/install-deps.sh run    build the program and run it (make run)
#   scripts/install-deps.sh test   that, and every test tool (make test)
#   scripts/install-deps.sh fuzz   that of run, and clang with libFuzzer (make fuzz)
# Quick when all are present: one dpkg-query, no network.
set -euo pipefail

run=(
  g++ cmake ninja-build make pkg-config
  libboost1.81-dev nlohmann-json3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the page's bundler; Node.js runs the scripts that embed the page and
  # write the manual page
  esbuild
  # The page's symbols (full screen U+26F6, log folder U+1F4C2, the hourglass
  # U+23F3) are in no font a fresh system has: Symbola draws them all, the
  # colour emoji font draws the emoji the way the desktops show them.
  fonts-symbola fonts-noto-color-emoji
  # the log-folder button opens the folder with xdg-open
  xdg-utils
)
test=(
  libgtest-dev
  # the window tests: a private display, its session bus and a window manager
  xvfb xauth x11-utils openbox dbus dbus-x11
  # the browser tests
  chromium
  # the interoperability tests' software TNC
  direwolf
  # the install tests: the entry's and the metainfo's validators, the manual
  # page's renderer, dpkg-shlibdeps and file for the Debian package's
  # dependencies, lintian for the package itself
  desktop-file-utils appstream groff-base dpkg-dev file lintian
  # clang reads the files of the fuzz build (its compiler) in every test run
  clang
)
fuzz=(
  # clang with libFuzzer and its sanitizer runtimes
  clang libclang-rt-14-dev
)

case "${1:-}" in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  fuzz) packages=("${run[@]}" "${fuzz[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh run|test|fuzz" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js (and npm, which fetches the client's test tools) may come from
# another source than Debian's packages on a developer's machine; any will do.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
if [ "$1" = test ]; then
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
