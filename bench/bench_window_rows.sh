#!/usr/bin/env bash
# A long statement in the window against the rescue mode on the same file.
# The first page of a sample (43 rows) is copied COUNT times (default 600,
# so 25,800 rows; 1500 gives 64,500) and joined by qpdf into one statement.
# Then, RUNS times (default 3), interleaved: the rescue mode converts it
# (wall time), and bench_window_rows opens it in the real window on a
# virtual X server (when the rows were on screen, how fast a click was
# answered meanwhile, the page's process's memory). Prints every run and the
# medians, and the window's time against twice the rescue mode's plus 5 s.
# A benchmark, not a test.
#   bash bench/bench_window_rows.sh [build-dir]   (COUNT=600 RUNS=3 WIDTH=1100 HEIGHT=720)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
exe="$(pwd)/$build/src/sorvane"
bench="$(pwd)/$build/bench/bench_window_rows"
count="${COUNT:-600}" runs="${RUNS:-3}" width="${WIDTH:-1100}" height="${HEIGHT:-720}"
sample=../shared/samples/chrome-libnarrow-12p.pdf
[ -x "$exe" ] && [ -x "$bench" ] || { echo "build first: cmake --build $build --target sorvane bench_window_rows"; exit 1; }
[ -f "$sample" ] || { echo "bench_window_rows: skipped: $sample is absent"; exit 0; }
command -v qpdf > /dev/null || { echo "bench_window_rows: skipped: qpdf is not installed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash bench/join_copies.sh "$sample" "$count" "$work/long.pdf"
echo "statement: $count pages, $(($(stat -c %s "$work/long.pdf") / 1024)) KiB; window ${width}x${height}"

rescue=() window=() page=() click=()
for run in $(seq 1 "$runs"); do
  rm -rf "$work/out"
  start=$(date +%s.%N)
  "$exe" --rescue-run "$work/long.pdf" "$work/out" > /dev/null
  rescue+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
  out=$(bash scripts/headless.sh "$bench" "$work/long.pdf" "$width" "$height" 2> /dev/null)
  echo "run $run: rescue mode ${rescue[-1]:0:5} s"
  echo "$out" | sed 's/^/  window: /'
  window+=("$(echo "$out" | sed -n 's/^shown: .* after \([0-9.]*\) s$/\1/p')")
  page+=("$(echo "$out" | sed -n 's/^page process: .* MiB now, \([0-9]*\) MiB at most.*/\1/p')")
  click+=("$(echo "$out" | sed -n 's/^click answered while reading: median [0-9]* ms, slowest \([0-9]*\) ms.*/\1/p')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
r=$(median "${rescue[@]}") w=$(median "${window[@]}")
printf 'medians of %d runs: rescue mode %.1f s; rows on screen after %.1f s (bound: 2 x rescue + 5 = %.1f s); ' \
  "$runs" "$r" "$w" "$(echo "2 * $r + 5" | bc -l)"
printf 'page process at most %s MiB; slowest click while reading %s ms\n' "$(median "${page[@]}")" "$(median "${click[@]}")"
