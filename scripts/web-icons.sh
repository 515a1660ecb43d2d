#!/usr/bin/env bash
# Remakes the browser page's icons (src/web/shell/icon-192.png, icon-512.png)
# from the desktop's icon tool, which draws the car with the game's renderer.
# The page's build has no Qt, so the icons are kept in the tree.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
cmake --preset release >/dev/null
cmake --build --preset release --target make_icons >/dev/null
out=$(mktemp -d)
QT_QPA_PLATFORM=offscreen build/release/packaging/make_icons "$out" 192 512
cp "$out/kestrix-192.png" src/web/shell/icon-192.png
cp "$out/kestrix-512.png" src/web/shell/icon-512.png
rm -rf "$out"
