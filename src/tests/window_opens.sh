#!/bin/sh
# The application mode end to end: the program, started without arguments on
# a virtual X server, loads its window module and shows the window "Sorvane".
# Fails when the program exits first (its code and messages are shown), when
# no window appears within the time limit, when the program does not outlive
# its window's first seconds (the web engine starts its processes then), or
# when the web engine's private folder is missing while it runs or still
# there once it was asked to end (which it must do with exit code 0).
#   window_opens.sh <program> [--long-tmpdir]
# --long-tmpdir runs it under a TMPDIR too deep for the web engine's sockets.
program="$1"
command -v xwininfo >/dev/null || { echo "xwininfo is missing (apt-get install x11-utils)" >&2; exit 1; }
if [ "$2" = "--long-tmpdir" ]; then
  deep=$(mktemp -d)
  TMPDIR="$deep/a-temporary-folder-deeper-than-any-socket-path-may-reach"
  mkdir -p "$TMPDIR"
  export TMPDIR
fi
log=$(mktemp)
"$program" 2>"$log" &
pid=$!
# Where the private folder may be: the temporary folder, or a short place of
# the system's when that is too deep.
private_folder() {
  ls -d "${TMPDIR:-/tmp}/sorvane-window-$pid-"* "${XDG_RUNTIME_DIR:-/nonexistent}/sorvane-window-$pid-"* \
    /tmp/sorvane-window-$pid-* /var/tmp/sorvane-window-$pid-* /dev/shm/sorvane-window-$pid-* 2>/dev/null | head -n 1
}
ended_early() {
  wait $pid
  echo "the program ended with $? $1:" >&2
  cat "$log" >&2
  rm -f "$log"
  [ -z "$deep" ] || rm -rf "$deep"
  exit 1
}
status=1
i=0
while [ $i -lt 240 ]; do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Sorvane"'; then
    status=0
    break
  fi
  kill -0 $pid 2>/dev/null || ended_early "before showing its window"
  sleep 0.5
  i=$((i + 1))
done
[ $status -eq 0 ] || { echo "no window \"Sorvane\" appeared" >&2; cat "$log" >&2; }
if [ $status -eq 0 ]; then
  for i in 1 2 3 4 5 6; do
    sleep 0.5
    kill -0 $pid 2>/dev/null || ended_early "after showing its window"
  done
fi
private=$(private_folder)
if [ $status -eq 0 ] && [ -z "$private" ]; then
  echo "no private folder for the web engine under ${TMPDIR:-/tmp}" >&2
  status=1
fi
kill $pid 2>/dev/null
wait $pid
code=$?
if [ $status -eq 0 ] && [ $code -ne 0 ]; then
  echo "asked to end, the program ended with $code" >&2
  cat "$log" >&2
  status=1
fi
if [ -n "$private" ] && [ -e "$private" ]; then
  echo "the private folder $private outlived the program" >&2
  status=1
fi
rm -f "$log"
[ -z "$deep" ] || rm -rf "$deep"
exit $status
