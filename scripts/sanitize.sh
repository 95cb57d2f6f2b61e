#!/usr/bin/env bash
# The engine and its tests under AddressSanitizer and UBSan (halt on error).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORVANE_SANITIZE=ON -DSORVANE_APP=OFF -DSORVANE_BENCH=OFF
cmake --build build-asan
cd build-asan
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$(nproc)" -LE app
