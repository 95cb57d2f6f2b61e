#!/bin/sh
# Asked to end at any moment of its start-up (SIGTERM, SIGINT or SIGHUP, from
# the loading of its window module until long after its window is shown),
# the program ends with exit code 0 and leaves no private folder.
#   window_signals.sh <program>
program="$1"
status=0
# The moment the program starts loading its window module: from there on
# through building the window to showing it, a signal must end it cleanly.
loading() { grep -q 'sorvane-window\.so' "/proc/$1/maps" 2>/dev/null; }
n=0
for delay in 0 0 0.02 0.05 0.1 0.2 0.4 0.8 1.5 3; do
  n=$((n + 1))
  case $((n % 3)) in 0) sig=TERM ;; 1) sig=INT ;; *) sig=HUP ;; esac
  log=$(mktemp)
  # A session of its own, so that whatever it leaves running (web processes
  # whose program was killed) can be ended with it.
  setsid "$program" 2>"$log" &
  pid=$!
  i=0
  while ! loading $pid && [ $i -lt 2000 ]; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.005
    i=$((i + 1))
  done
  sleep $delay
  kill -$sig $pid 2>/dev/null
  wait $pid
  code=$?
  kill -KILL -- -$pid 2>/dev/null
  left=$(ls -d "${TMPDIR:-/tmp}/sorvane-window-$pid-"* /tmp/sorvane-window-$pid-* 2>/dev/null)
  if [ $code -ne 0 ]; then
    echo "SIG$sig $delay s into the start: exit $code" >&2
    cat "$log" >&2
    status=1
  fi
  if [ -n "$left" ]; then
    echo "SIG$sig $delay s into the start left $left" >&2
    rm -rf $left
    status=1
  fi
  rm -f "$log"
done
exit $status
