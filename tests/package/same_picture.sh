#!/usr/bin/env bash
# The README's picture is the one the build takes from the game's own frames:
# the same pixels. When a change alters the picture, copy the built one in:
#   cp build/release/packaging/screenshot.png docs/screenshot.png
#   same_picture.sh BUILT COMMITTED
set -euo pipefail
differing=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
if [ "$differing" != "0" ]; then
  echo "docs/screenshot.png is not today's picture ($differing pixels differ): cp $1 $2" >&2
  exit 1
fi
echo "the README's picture is today's"
