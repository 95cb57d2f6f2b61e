#!/usr/bin/env bash
# The folder run with its flushes (each CSV's data before its name, the output
# folder once the names are made) on 560 statements, beside a loop of
# `pdftotext -layout` over the same files, interleaved, medians of ROUNDS
# (default 5). With BASE=<another sorvane>, that program (a build without the
# flushes, say) runs in the same rounds, so the flushes' cost shows as the
# difference. A benchmark, not a test: it prints figures, and "met" or
# "missed" for the folder run being at least 10 times faster than the loop.
#   bash bench/bench_folder_sync.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$PWD/$build/src/sorvane"
rounds=${ROUNDS:-5}
[ -x "$exe" ] || { echo "no program at $exe: build first" >&2; exit 1; }
command -v pdftotext >/dev/null || { echo "pdftotext is missing (poppler-utils)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-folder-sync.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
sources=(engine/tests/fixtures/statements/{oldest-first,newest-first-3p,totals-wrong,continued-details}.pdf)
if [ -d ../shared/samples ]; then
  for f in ../shared/samples/*.pdf; do
    case "$f" in *--*) ;; *) sources+=("$f") ;; esac  # those needing a password left out
  done
else
  echo "../shared is absent: the generated statements only"
fi
n=0
while [ $n -lt 560 ]; do
  for f in "${sources[@]}"; do
    [ $n -lt 560 ] || break
    n=$((n + 1))
    cp "$f" "$work/in/$(printf '%03d' $n)-$(basename "$f")"
  done
done
echo "folder: $n statements from ${#sources[@]} files, $(du -sh "$work/in" | cut -f1)"

now() { date +%s.%N; }
ours() { # program out-dir
  local t0; t0=$(now)
  "$1" --rescue-run "$work/in" "$2" >/dev/null || true
  echo "$(now) - $t0" | bc
}
loop() {
  local t0; t0=$(now)
  for f in "$work/in"/*.pdf; do pdftotext -layout "$f" "$work/loop.txt" 2>/dev/null || true; done
  echo "$(now) - $t0" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

: >"$work/ours"; : >"$work/base"; : >"$work/loop"
for r in $(seq 1 "$rounds"); do
  ours "$exe" "$work/out-$r" >>"$work/ours"
  [ -z "${BASE:-}" ] || ours "$BASE" "$work/base-$r" >>"$work/base"
  loop >>"$work/loop"
  rm -rf "$work/out-$r" "$work/base-$r"
done
o=$(median <"$work/ours"); l=$(median <"$work/loop")
printf 'folder run (flushed):     %.3f s median of %d (%s)\n' "$o" "$rounds" "$(tr '\n' ' ' <"$work/ours")"
if [ -n "${BASE:-}" ]; then
  b=$(median <"$work/base")
  printf 'folder run (BASE):        %.3f s median (%s)\n' "$b" "$(tr '\n' ' ' <"$work/base")"
  printf 'cost of the flushes:      %+.3f s (%+.1f%%)\n' "$(echo "$o - $b" | bc)" "$(echo "($o - $b) * 100 / $b" | bc -l)"
fi
printf 'pdftotext -layout loop:   %.3f s median (%s)\n' "$l" "$(tr '\n' ' ' <"$work/loop")"
ratio=$(echo "$l / $o" | bc -l)
printf 'the loop takes %.1f times as long as the folder run: %s (target at least 10)\n' "$ratio" \
  "$([ "$(echo "$ratio >= 10" | bc)" = 1 ] && echo met || echo missed)"
