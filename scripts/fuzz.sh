#!/usr/bin/env bash
# A short run of every fuzz target (FUZZ_SECONDS each, default 30), seeded
# from fuzz/corpus/<target>/ when present. The meter's target (fuzz_meter,
# METER_SECONDS, default 120) runs with the PDF keys and a limit on any one
# allocation; its seeds are small (its own, the fixtures and the document
# and page seeds), so none is slow under its small limits.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds="${FUZZ_SECONDS:-30}"
meter_seconds="${METER_SECONDS:-120}"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORVANE_FUZZ=ON -DSORVANE_APP=OFF -DSORVANE_TESTS=OFF -DSORVANE_BENCH=OFF
cmake --build build-fuzz
shopt -s nullglob
for exe in build-fuzz/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  work=$(mktemp -d)
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  # Whole-file targets start from real statements: ours, and the shared
  # samples when they are beside the checkout (read only; never copied in).
  case "$name" in
    fuzz_analyse|fuzz_doc|fuzz_page)
      seeds+=("engine/tests/fixtures/statements")
      [ -d ../shared/samples ] && seeds+=("../shared/samples")
      ;;
    # Small files only: the fixtures and the document and page seeds.
    fuzz_meter)
      seeds+=("engine/tests/fixtures/statements" "fuzz/corpus/fuzz_doc" "fuzz/corpus/fuzz_page")
      ;;
  esac
  time="$seconds"
  options=(-rss_limit_mb=2048 -timeout=10)
  if [ "$name" = fuzz_meter ]; then
    time="$meter_seconds"
    options=(-rss_limit_mb=2048 -malloc_limit_mb=64 -timeout=30 -max_len=8192 -dict=fuzz/pdf.dict)
  fi
  echo "== $name (${time}s)"
  ASAN_OPTIONS=detect_leaks=1 "$exe" -max_total_time="$time" "${options[@]}" \
    -print_final_stats=1 "$work" "${seeds[@]}" 2>&1 | tail -n 5
  rm -rf "$work"
done
echo "fuzz: all targets ran without a crash"
