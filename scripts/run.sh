#!/usr/bin/env bash
# Installs what is needed, builds Sorvane, converts the example statements
# with the rescue mode (showing the lines it prints), then opens the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target sorvane

# The example statements, converted into a fresh folder (the program never
# replaces a file, so a second run into the same folder would number them).
out=build/example-csv
rm -rf "$out"
echo "\$ sorvane --rescue-run engine/tests/fixtures/statements $out"
./build/src/sorvane --rescue-run engine/tests/fixtures/statements "$out" || true
echo

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/src/sorvane "$@"
fi
echo "No display here: run the window on a virtual X server with"
echo "  bash scripts/headless.sh ./build/src/sorvane"
