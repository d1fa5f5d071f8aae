#!/usr/bin/env bash
# Installs what is needed, builds, and shows the main jobs on a sample game.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tavik
build/tavik --help | head -20 || true
