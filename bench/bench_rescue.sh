#!/usr/bin/env bash
# Whole-process figures for the rescue mode beside pdftotext and mutool: see
# bench/bench_rescue.py. A benchmark, not a test.
#   bash bench/bench_rescue.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
exec "$(command -p -v python3)" bench/bench_rescue.py "$@"
