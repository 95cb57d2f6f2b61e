#!/usr/bin/env bash
# Long statements: one page from each producer, copied COUNT times (default
# 600) as separate files so that each copy keeps its own fonts and streams,
# joined by qpdf into one statement and read by the rescue mode. The long
# statement must give COUNT times the one-page statement's rows, in order.
# Prints, per producer: the row check, the line the rescue mode printed, the
# wall time, the peak memory (/usr/bin/time -v) and the file's size, and the
# peak memory and time per file byte; then, with bench_allowance built, the
# work and memory the reading drew from the document's allowance, per file
# byte and as a share of what the production limits allow; then our CPU time
# (user and system) and peak memory beside `pdftotext -layout`'s and `mutool
# draw -F txt`'s on the same file, run ROUNDS times interleaved (the order
# turns each round), as medians with the median of the per-round ratios, and
# whether the targets are met: a peak under 64 MiB, at most 0.6 times
# pdftotext's CPU time and 0.5 times mutool's. The load average is printed
# at the start and the end: the machine may be shared. A benchmark, not a
# test.
#   bash bench/bench_long.sh [build-dir]   (default: build; COUNT=600, ROUNDS=5)
# Pages come from ../shared/samples; a cairo page is made with pango-view and
# a wkhtmltopdf page with wkhtmltopdf, where they are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
exe="$build/src/sorvane"
count="${COUNT:-600}"
rounds="${ROUNDS:-5}"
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

# One run's CPU seconds (user + system) and peak memory in KiB, "cpu kib".
cpu_peak() {
  /usr/bin/time -f '%U %S %M' -o "$work/cpu" "$@" > /dev/null 2>&1 || true
  awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$work/cpu"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# Ours beside the peers on one file: `rounds` interleaved runs of each.
compare() {
  local pdf=$1 out=$2 peers=(pdftotext) r k tool cpu kib
  command -v mutool > /dev/null && peers+=(mutool)
  local tools=(ours "${peers[@]}")
  for tool in "${tools[@]}"; do : > "$work/$tool.cpu"; : > "$work/$tool.kib"; done
  for r in $(seq 0 $((rounds - 1))); do
    for k in $(seq 0 $((${#tools[@]} - 1))); do
      tool=${tools[$(((r + k) % ${#tools[@]}))]}
      case $tool in
        ours) rm -rf "$out"; read -r cpu kib < <(cpu_peak "$exe" --rescue-run "$pdf" "$out") ;;
        pdftotext) read -r cpu kib < <(cpu_peak pdftotext -layout "$pdf" /dev/null) ;;
        mutool) read -r cpu kib < <(cpu_peak mutool draw -q -F txt "$pdf") ;;
      esac
      echo "$cpu" >> "$work/$tool.cpu"
      echo "$kib" >> "$work/$tool.kib"
    done
  done
  rm -rf "$out"
  local line="" ours_cpu ours_mib
  ours_cpu=$(median < "$work/ours.cpu")
  ours_mib=$(echo "$(median < "$work/ours.kib") / 1024" | bc -l)
  line=$(printf 'ours %.2f s %.1f MiB' "$ours_cpu" "$ours_mib")
  local verdicts
  verdicts="peak < 64 MiB $(awk -v m="$ours_mib" 'BEGIN { print (m < 64 ? "met" : "MISSED") }')"
  for tool in "${peers[@]}"; do
    local ratio target
    ratio=$(paste "$work/ours.cpu" "$work/$tool.cpu" | awk '$2 > 0 { print $1 / $2 }' | median)
    target=0.6
    [ "$tool" = mutool ] && target=0.5
    line+=$(printf ' | %s %.2f s %.1f MiB, ours/%s %.2fx' "$tool" "$(median < "$work/$tool.cpu")" \
      "$(echo "$(median < "$work/$tool.kib") / 1024" | bc -l)" "$tool" "$ratio")
    verdicts+=", <= ${target}x $tool $(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r <= t ? "met" : "MISSED") }')"
  done
  printf '%12s CPU (median of %d): %s\n%12s targets: %s\n' "" "$rounds" "$line" "" "$verdicts"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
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
  command -v pdftotext > /dev/null && compare "$dir/$name-long.pdf" "$dir/cmp"
  rm -rf "$dir"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
