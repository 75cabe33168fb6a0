#!/usr/bin/env bash
# Runs a command on a private virtual display with its own session bus and
# a window manager (placement, frames and maximize need one), then stops
# them again. Usage: run_under_x.sh <command> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- "$here/with_window_manager.sh" "$@"
