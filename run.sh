#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kx_ensure_packages "${KX_BUILD_PACKAGES[@]}"
cmake -S . -B build/game -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build/game -j"$(nproc)" --target kestrix
exec ./build/game/src/app/kestrix
