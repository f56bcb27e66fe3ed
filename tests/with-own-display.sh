#!/usr/bin/env bash
# Runs a command on an X display of its own (Xvfb, 1280 x 1024, 24 bits), which goes when the
# command ends; exits with the command's status.
#
# The command gets no D-Bus session bus: Qt's X platform plugin connects to one at start-up, and
# with none to be found (a headless machine has none) libdbus forks its autolaunch helper
# (dbus-launch) from Qt's D-Bus thread. A child forked while another thread (a sanitizer's, a
# test's sampler) holds the allocator's lock can hang, and a test has no use for a desktop's bus.
# "disabled:" is an address libdbus never connects to and never autolaunches for.
#
# The X server picks the display number itself (-displayfd): it takes the first number whose
# lock it wins, so tests started together never share a display (a number picked before the
# server starts can be taken by another test in between).
#
# It never resets (-noreset). By default an X server resets when its last client disconnects,
# and a reset closes every connection it accepted but has not yet set up: a program that
# connects while the only other client (a test's short xdotool call) leaves is dropped, and
# cannot open the display. Between a test's windows its short calls are the only clients, so
# each of their ends was a reset (a keymap compile each, slow on a loaded machine).
#
# The command finds the server's log in LANTREL_XVFB_LOG (kept until the command ends), to tell
# why a program could not open the display.
# Usage: tests/with-own-display.sh COMMAND [ARGUMENTS...]
set -euo pipefail

dir=$(mktemp -d -t lantrel-display.XXXXXX)
xvfb_pid=
finish() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT

# Local connections only (no TCP).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>"$dir/display" >"$dir/Xvfb.log" 2>&1 &
xvfb_pid=$!
# The number arrives once the server takes connections.
for _ in $(seq 1 300); do
  if grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; then break; fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-own-display: Xvfb did not start:" >&2
    cat "$dir/Xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
number=$(cat "$dir/display")
if ! [[ "$number" =~ ^[0-9]+$ ]]; then
  echo "with-own-display: Xvfb named no display within 30 s" >&2
  exit 1
fi

status=0
DISPLAY=":$number" DBUS_SESSION_BUS_ADDRESS=disabled: LANTREL_XVFB_LOG="$dir/Xvfb.log" \
  "$@" || status=$?
exit $status
