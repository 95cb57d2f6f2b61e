#!/usr/bin/env bash
# Long statements: one page from each producer, copied COUNT times (default
# 600) as separate files so that each copy keeps its own fonts and streams,
# joined by qpdf into one statement and read by the rescue mode. The long
# statement must give COUNT times the one-page statement's rows, in order.
# Prints, per producer: the row check, the line the rescue mode printed, the
# wall time, the peak memory (/usr/bin/time -v) and the file's size, and the
# peak memory and time per file byte; then, with bench_allowance built, the
# work and memory the reading drew from the document's allowance, per file
# byte and as a share of what the production limits allow. A benchmark, not a
# test.
#   bash bench/bench_long.sh [build-dir]   (default: build; COUNT=600)
# Pages come from ../shared/samples; a cairo page is made with pango-view and
# a wkhtmltopdf page with wkhtmltopdf, where they are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
exe="$(pwd)/$build/src/sorvane"
count="${COUNT:-600}"
samples=../shared/samples
[ -x "$exe" ] || { echo "build the program first: cmake --build $build"; exit 1; }
command -v qpdf > /dev/null || { echo "bench_long: skipped: qpdf is not installed"; exit 0; }
[ -x /usr/bin/time ] || { echo "bench_long: skipped: /usr/bin/time is not installed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name and one-page PDF of every producer available.
pages=()
if [ -d "$samples" ]; then
  for spec in chrome:chrome-libnarrow-12p gs:gs-helv-noembed-moneyin lo:lo-libserif-nobal-totals-wrong \
              rl:rl-helv-closing-under-oldest rlttf:rlttf-dvcond-nosummary; do
    name=${spec%%:*} file=$samples/${spec#*:}.pdf
    [ -f "$file" ] || continue
    qpdf --empty --pages "$file" 1 -- "$work/$name.pdf"
    pages+=("$name")
  done
else
  echo "bench_long: $samples is absent; only the pages made here are read"
fi
if command -v pango-view > /dev/null; then
  command -p python3 bench/long_page.py text > "$work/cairo.txt"
  pango-view --font="DejaVu Sans Mono 7" -q --output="$work/cairo.pdf" "$work/cairo.txt" && pages+=(cairo)
fi
if command -v wkhtmltopdf > /dev/null; then
  command -p python3 bench/long_page.py html > "$work/wk.html"
  if wkhtmltopdf -q "$work/wk.html" "$work/wk-all.pdf" > /dev/null 2>&1; then
    qpdf --empty --pages "$work/wk-all.pdf" 1 -- "$work/wkhtmltopdf.pdf"
    pages+=(wkhtmltopdf)
  fi
fi

printf '%-12s %6s %15s %-8s %8s %9s %9s %9s %9s   %s\n' producer pages rows check seconds peak-MiB file-KiB \
  "B/file-B" "ns/file-B" "rescue line"
for name in "${pages[@]}"; do
  dir="$work/$name.d"
  mkdir -p "$dir/one" "$dir/long"
  "$exe" --rescue-run "$work/$name.pdf" "$dir/one" > /dev/null || true
  one_csv="$dir/one/$name.csv"
  if [ ! -f "$one_csv" ]; then
    printf '%-12s one page gave no CSV; skipped\n' "$name"
    continue
  fi
  bash bench/join_copies.sh "$work/$name.pdf" "$count" "$dir/$name-long.pdf"
  status=0
  line=$(/usr/bin/time -v -o "$dir/time" "$exe" --rescue-run "$dir/$name-long.pdf" "$dir/long" 2>&1) || status=$?
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$dir/time")
  peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time")
  bytes=$(stat -c %s "$dir/$name-long.pdf")
  # Rows only: the header line is left out of both.
  tail -n +2 "$one_csv" > "$dir/one.rows"
  : > "$dir/expected.rows"
  for i in $(seq 1 "$count"); do cat "$dir/one.rows" >> "$dir/expected.rows"; done
  got=0
  [ -f "$dir/long/$name-long.csv" ] && { tail -n +2 "$dir/long/$name-long.csv" > "$dir/got.rows"; got=$(wc -l < "$dir/got.rows"); }
  check=MISMATCH
  [ -f "$dir/got.rows" ] && cmp -s "$dir/expected.rows" "$dir/got.rows" && check=ok
  [ "$status" = 0 ] || check="exit$status"
  printf '%-12s %6s %15s %-8s %8s %9.1f %9d %9.1f %9.1f   %s\n' "$name" "$count" \
    "$got/$(wc -l < "$dir/expected.rows")" "$check" "$seconds" "$(echo "$peak_kib / 1024" | bc -l)" \
    $((bytes / 1024)) "$(echo "$peak_kib * 1024 / $bytes" | bc -l)" "$(echo "$seconds * 1000000000 / $bytes" | bc -l)" \
    "$(echo "${line#*: }" | head -n 1 | sed 's/ →.*//')"
  [ -x "$build/bench/bench_allowance" ] && printf '%12s %s\n' "" "$("$build/bench/bench_allowance" "$dir/$name-long.pdf")"
  rm -rf "$dir"
done
