#!/bin/sh
# The application mode end to end: the program, started without arguments on
# a virtual X server, loads its window module and shows the window "Sorvane".
# Fails when the program exits first (its code and messages are shown), when
# no window appears within the time limit, or when the web engine's private
# folder is missing while it runs or still there once it was asked to end.
#   window_opens.sh <program>
program="$1"
command -v xwininfo >/dev/null || { echo "xwininfo is missing (apt-get install x11-utils)" >&2; exit 1; }
log=$(mktemp)
"$program" 2>"$log" &
pid=$!
status=1
i=0
while [ $i -lt 240 ]; do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Sorvane"'; then
    status=0
    break
  fi
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid
    echo "the program ended with $? before showing its window:" >&2
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  sleep 0.5
  i=$((i + 1))
done
[ $status -eq 0 ] || { echo "no window \"Sorvane\" appeared" >&2; cat "$log" >&2; }
# The window's private folder for the web engine, under the temporary folder
# while it is open, and gone once the program has been asked to end.
private=$(ls -d "${TMPDIR:-/tmp}/sorvane-window-$pid-"* 2>/dev/null)
if [ $status -eq 0 ] && [ -z "$private" ]; then
  echo "no private folder for the web engine under ${TMPDIR:-/tmp}" >&2
  status=1
fi
kill $pid 2>/dev/null
wait $pid 2>/dev/null
if [ -n "$private" ] && [ -e "$private" ]; then
  echo "the private folder $private outlived the program" >&2
  status=1
fi
rm -f "$log"
exit $status
