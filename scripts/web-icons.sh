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
# A palette holds the few colours of the picture exactly, in half the bytes
# or less of the page's first visit; a picture it would change stays whole.
for size in 192 512; do
  convert "$out/kestrix-$size.png" -strip "PNG8:$out/palette-$size.png"
  if [ "$(compare -metric AE "$out/kestrix-$size.png" "$out/palette-$size.png" null: 2>&1)" = 0 ]; then
    cp "$out/palette-$size.png" "src/web/shell/icon-$size.png"
  else
    cp "$out/kestrix-$size.png" "src/web/shell/icon-$size.png"
  fi
done
rm -rf "$out"
