#!/usr/bin/env bash
# Converts a folder of statements (1, 10 and 100 pages, many copies) with the
# rescue mode, beside `pdftotext -layout` over the same files, and prints
# statements per second, pages per second and the peak memory of converting
# the 100-page statement alone. A benchmark, not a test.
#   bash bench/bench_rescue.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
exe="$build/src/sorvane"
[ -x "$exe" ] || { echo "build the program first: cmake --build $build"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 tools/make_statements.py "$work/src" --bench
mkdir -p "$work/in"
copies=20
for i in $(seq 1 $copies); do
  for p in 1 10 100; do cp "$work/src/bench-${p}p.pdf" "$work/in/s${i}-${p}p.pdf"; done
done
statements=$((copies * 3))
pages=$((copies * 111))

now() { date +%s.%N; }
t0=$(now); "$exe" --rescue-run "$work/in" "$work/out" > /dev/null; t1=$(now)
ours=$(echo "$t1 - $t0" | bc -l)
t0=$(now); for f in "$work"/in/*.pdf; do pdftotext -layout "$f" /dev/null; done; t1=$(now)
theirs=$(echo "$t1 - $t0" | bc -l)

peak_kb=$(/usr/bin/time -f %M "$exe" --rescue-run "$work/src/bench-100p.pdf" "$work/one" 2>&1 >/dev/null | tail -1)
size_kb=$(( $(stat -c %s "$work/src/bench-100p.pdf") / 1024 ))

printf 'statements: %d (%d pages)\n' "$statements" "$pages"
printf 'sorvane rescue:   %8.1f statements/s  %8.1f pages/s\n' "$(echo "$statements / $ours" | bc -l)" "$(echo "$pages / $ours" | bc -l)"
printf 'pdftotext -layout:%8.1f statements/s  %8.1f pages/s\n' "$(echo "$statements / $theirs" | bc -l)" "$(echo "$pages / $theirs" | bc -l)"
printf 'ratio (ours / pdftotext, pages/s): %.2f\n' "$(echo "$theirs / $ours" | bc -l)"
printf '100-page statement: file %d KiB, peak memory %d KiB (target < 4 x file + 50 MiB = %d KiB)\n' \
  "$size_kb" "$peak_kb" "$(( 4 * size_kb + 51200 ))"
