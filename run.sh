#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it (./run.sh --web:
# the browser's game, served on this machine; ./run.sh --world: the same with
# a world table of its own, kestrix-server, in build/world-table). The game keeps its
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
# --world [PORT]: the browser's game served by a world table of its own on
# 127.0.0.1, its runs kept in build/world-table, until Ctrl+C.
if [ "${1:-}" = "--world" ]; then
  kx_ensure_packages "${KX_WEB_PACKAGES[@]}" "${KX_SERVER_PACKAGES[@]}" g++ pkg-config
  cmake --preset web >/dev/null
  cmake --build --preset web -j"$(nproc)" --target site
  cmake -S . -B build/world -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_APP=OFF -DKESTRIX_BUILD_TESTS=OFF \
        -DKESTRIX_BUILD_SERVER=ON >/dev/null
  cmake --build build/world -j"$(nproc)" --target kestrix-server
  exec build/world/src/server/kestrix-server --data build/world-table --site build/web/site \
       --listen "127.0.0.1:${2:-0}"
fi
kx_ensure_packages "${KX_BUILD_PACKAGES[@]}"
cmake -S . -B build/game -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build/game -j"$(nproc)" --target kestrix
cd "$here"
exec "$repo/build/game/src/app/kestrix"
