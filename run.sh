#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it (./run.sh --web:
# the browser's game, served on this machine). The game keeps its
# high scores in hiscore.txt in the folder you start this from.
set -euo pipefail
here=$PWD
repo=$(cd "$(dirname "$0")" && pwd)
cd "$repo"
source scripts/deps.sh
# --web [PORT]: the browser's game instead, served on 127.0.0.1 (a free port
# unless one is given) until Ctrl+C; open the address it prints.
if [ "${1:-}" = "--web" ]; then
  kx_ensure_packages "${KX_WEB_PACKAGES[@]}"
  cmake --preset web >/dev/null
  cmake --build --preset web -j"$(nproc)" --target site
  exec node scripts/serve.mjs build/web/site "${2:-0}"
fi
kx_ensure_packages "${KX_BUILD_PACKAGES[@]}"
cmake -S . -B build/game -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build/game -j"$(nproc)" --target kestrix
cd "$here"
exec "$repo/build/game/src/app/kestrix"
