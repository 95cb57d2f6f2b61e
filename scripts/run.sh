#!/usr/bin/env bash
# Installs what is needed, builds Sorvane and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target sorvane
./build/src/sorvane "$@"
