#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it. The game keeps its
# high scores in hiscore.txt in the folder you start this from.
set -euo pipefail
here=$PWD
repo=$(cd "$(dirname "$0")" && pwd)
cd "$repo"
source scripts/deps.sh
kx_ensure_packages "${KX_BUILD_PACKAGES[@]}"
cmake -S . -B build/game -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build/game -j"$(nproc)" --target kestrix
cd "$here"
exec "$repo/build/game/src/app/kestrix"
