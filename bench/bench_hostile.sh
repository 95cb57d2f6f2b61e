#!/usr/bin/env bash
# The crafted hostile files (written by the shared corpus's make.py into a
# temporary folder) through the rescue mode, one file per run, beside
# `pdftotext` over the same file, interleaved, each measured ROUNDS times
# (default 3) with the median quoted: wall time, peak memory, the exit status
# and the number of lines printed. A run is stopped after LIMIT seconds
# (default 10) and quoted as ">LIMIT", without further rounds. Ends with the
# worst time and memory of ours over the set and the number of files outside
# one line, exit 0 or 1, a second and 256 MiB, and with the peak memory of
# one folder run over all the files at once (its target: under 1 GiB; the
# run's workers share its memory bound). A benchmark, not a test.
#   bash bench/bench_hostile.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
exe="$build/src/sorvane"
make_py=../shared/pdf-corpus/hostile/make.py
if [ ! -f "$make_py" ]; then
  echo "bench_hostile: skipped: $make_py is absent (the shared corpus is not beside the checkout)"
  exit 0
fi
[ -x "$exe" ] || { echo "build the program first: cmake --build $build"; exit 1; }
rounds="${ROUNDS:-3}"
limit="${LIMIT:-10}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -p python3 "$make_py" "$work/in"

# "seconds kib status lines" of one run of the command after the output
# file, stopped after $limit seconds.
measure() {
  local out="$1"; shift
  local status=0
  /usr/bin/time -o "$work/time" -f '%e %M' timeout "$limit" "$@" > "$out" 2>/dev/null || status=$?
  echo "$(tail -n 1 "$work/time") $status $(wc -l < "$out")"
}
over_limit() { awk -v s="$1" -v l="$limit" 'BEGIN { exit !(s >= l) }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

have_peer=0
command -v pdftotext > /dev/null && have_peer=1
printf '%-36s %9s %10s %6s %6s   %12s %10s\n' file seconds peak-KiB exit lines "pdftotext s" peak-KiB
worst_s=0 worst_kb=0 worst_s_file="" worst_kb_file="" over=0
for f in "$work"/in/*.pdf; do
  name=$(basename "$f" .pdf)
  : > "$work/ours.s"; : > "$work/ours.kb"; : > "$work/peer.s"; : > "$work/peer.kb"
  ours_done=0 peer_done=$((1 - have_peer))
  for r in $(seq 1 "$rounds"); do
    if [ "$ours_done" = 0 ]; then
      read -r s kb status lines < <(measure "$work/out.txt" "$exe" --rescue-run "$f" "$work/out-$name-$r")
      echo "$s" >> "$work/ours.s"; echo "$kb" >> "$work/ours.kb"
      over_limit "$s" && ours_done=1
    fi
    if [ "$peer_done" = 0 ]; then
      read -r ps pkb _ _ < <(measure "$work/peer.txt" pdftotext "$f" /dev/null)
      echo "$ps" >> "$work/peer.s"; echo "$pkb" >> "$work/peer.kb"
      over_limit "$ps" && peer_done=1
    fi
  done
  s=$(median < "$work/ours.s"); kb=$(median < "$work/ours.kb")
  shown=$s
  over_limit "$s" && shown=">$limit"
  if [ "$have_peer" = 1 ]; then
    ps=$(median < "$work/peer.s"); pkb=$(median < "$work/peer.kb")
    over_limit "$ps" && ps=">$limit"
  else
    ps="-"; pkb="-"
  fi
  printf '%-36s %9s %10s %6s %6s   %12s %10s\n' "$name" "$shown" "$kb" "$status" "$lines" "$ps" "$pkb"
  if awk -v a="$s" -v b="$worst_s" 'BEGIN { exit !(a > b) }'; then worst_s=$s; worst_s_file=$name; fi
  if [ "$kb" -gt "$worst_kb" ]; then worst_kb=$kb; worst_kb_file=$name; fi
  if awk -v s="$s" -v kb="$kb" 'BEGIN { exit !(s >= 1 || kb >= 262144) }' \
     || [ "$lines" != 1 ] || { [ "$status" != 0 ] && [ "$status" != 1 ]; }; then
    over=$((over + 1))
  fi
done
over_limit "$worst_s" && worst_s=">$limit"
printf 'worst time:   %s s (%s)\n' "$worst_s" "$worst_s_file"
printf 'worst memory: %s KiB (%s)\n' "$worst_kb" "$worst_kb_file"
printf 'files outside one line, exit 0 or 1, 1 s and 256 MiB: %d\n' "$over"

# All the files in one folder run: its wall time, peak memory and status.
: > "$work/folder.s"; : > "$work/folder.kb"
for r in $(seq 1 "$rounds"); do
  rm -rf "$work/folder-out"
  read -r s kb status lines < <(measure "$work/folder.txt" "$exe" --rescue-run "$work/in" "$work/folder-out")
  echo "$s" >> "$work/folder.s"; echo "$kb" >> "$work/folder.kb"
  over_limit "$s" && break
done
folder_s=$(median < "$work/folder.s"); folder_kb=$(median < "$work/folder.kb")
over_limit "$folder_s" && folder_s=">$limit"
printf 'folder run of all %d files: %s s, peak %s KiB (target under 1 GiB), exit %s, %s lines\n' \
  "$(ls "$work"/in/*.pdf | wc -l)" "$folder_s" "$folder_kb" "$status" "$lines"
