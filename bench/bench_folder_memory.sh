#!/usr/bin/env bash
# Peak memory of whole folder runs of the rescue mode, where the run's memory
# total is what bounds it: eight statements of 100 MB each (a generated
# statement padded with an unused 100 MB stream, built with pikepdf) and the
# crafted hostile files of the shared corpus. Each folder is run on every core
# and pinned to one, interleaved, ROUNDS times (default 3); the medians of
# wall time and peak memory are quoted against the bounds the run keeps:
# 1.5 GiB for the large statements, 1 GiB for the hostile files. pdftotext
# over the same files one after another is shown beside, as the peer. A
# benchmark, not a test.
#   bash bench/bench_folder_memory.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
exe="$build/src/sorvane"
[ -x "$exe" ] || { echo "build the program first: cmake --build $build"; exit 1; }
rounds="${ROUNDS:-3}"
py="$(command -p -v python3)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/large"
"$py" - engine/tests/fixtures/statements/oldest-first.pdf "$work/large" <<'EOF'
import os, sys, pikepdf
src, out = sys.argv[1], sys.argv[2]
pad = os.urandom(100 * 1000 * 1000)
for i in range(8):
    with pikepdf.open(src) as pdf:
        pdf.Root.Padding = pikepdf.Stream(pdf, pad)
        pdf.save(os.path.join(out, "large-%d.pdf" % (i + 1)), compress_streams=False)
EOF
folders=("large 1572864")
make_py=../shared/pdf-corpus/hostile/make.py
if [ -f "$make_py" ]; then
  "$py" "$make_py" "$work/hostile" > /dev/null
  folders+=("hostile 1048576")
else
  echo "bench_folder_memory: the hostile files are left out: $make_py is absent"
fi

# "seconds kib" of one run.
measure() {
  /usr/bin/time -o "$work/time" -f '%e %M' "$@" > /dev/null 2>&1 || true
  tail -n 1 "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-8s %-10s %9s %10s %10s %s\n' folder cores seconds peak-KiB bound-KiB ""
for entry in "${folders[@]}"; do
  read -r name bound <<< "$entry"
  for way in all one peer; do : > "$work/$way.s"; : > "$work/$way.kb"; done
  for r in $(seq 1 "$rounds"); do
    rm -rf "$work/out"
    read -r s kb < <(measure "$exe" --rescue-run "$work/$name" "$work/out")
    echo "$s" >> "$work/all.s"; echo "$kb" >> "$work/all.kb"
    rm -rf "$work/out"
    read -r s kb < <(measure taskset -c 0 "$exe" --rescue-run "$work/$name" "$work/out")
    echo "$s" >> "$work/one.s"; echo "$kb" >> "$work/one.kb"
    if command -v pdftotext > /dev/null; then
      read -r s kb < <(measure sh -c 'for f in "$1"/*.pdf; do timeout 60 pdftotext "$f" /dev/null; done' sh "$work/$name")
      echo "$s" >> "$work/peer.s"; echo "$kb" >> "$work/peer.kb"
    fi
  done
  for way in all one peer; do
    [ -s "$work/$way.s" ] || continue
    s=$(median < "$work/$way.s"); kb=$(median < "$work/$way.kb")
    label=$way; [ "$way" = all ] && label="all ($(nproc))"; [ "$way" = one ] && label="one"
    verdict=""
    if [ "$way" != peer ]; then
      if [ "$kb" -lt "$bound" ]; then verdict="within"; else verdict="OVER"; fi
    else
      label="pdftotext"; bound="-"
    fi
    printf '%-8s %-10s %9s %10s %10s %s\n' "$name" "$label" "$s" "$kb" "$bound" "$verdict"
  done
done
