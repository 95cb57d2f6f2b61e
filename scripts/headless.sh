#!/usr/bin/env bash
# Runs a program that opens windows on a virtual X server of its own, so the
# window tests run the same on a desktop, over ssh and in CI.
set -euo pipefail
export NO_AT_BRIDGE=1                    # no accessibility bus to look for
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
if ! command -v xvfb-run >/dev/null; then
  echo "headless.sh: xvfb-run is missing (apt-get install xvfb xauth)" >&2
  exit 1
fi
# -a looks for a free display from a random start, so that two runs started
# at the same moment do not reach for the same one.
xvfb=(xvfb-run -a -n $((100 + RANDOM % 400)) -s "-screen 0 1600x1000x24")
if command -v dbus-run-session >/dev/null; then
  exec "${xvfb[@]}" dbus-run-session -- "$@"
fi
exec "${xvfb[@]}" "$@"
