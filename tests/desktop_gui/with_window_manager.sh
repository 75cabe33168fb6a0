#!/usr/bin/env bash
# Inside the virtual display: start openbox, wait until it manages the
# screen, run the command, stop openbox (by its own process id). A window
# mapped before openbox manages the screen is never managed, so the command
# starts only then, however long a loaded machine takes; an openbox that
# ends first fails the run.
set -uo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if ! kill -0 "$wm" 2>/dev/null; then
    echo "with_window_manager.sh: openbox ended before it managed the screen" >&2
    exit 1
  fi
  sleep 0.1
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
