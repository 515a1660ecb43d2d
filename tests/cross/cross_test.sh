#!/usr/bin/env bash
# The same game on other processors: the core and its tests built for arm64
# (run under qemu-user) and for wasm32 (run in node), then a scripted game of
# 100,000 frames replayed on each, one hash a frame of the world's integers,
# the screen points and the frame buffer, against the x86-64 replay and the
# software extended type on x86-64. Any difference names its first frame.
# Then every replay of tests/replays, checked second by second on each.
#   tests/cross/cross_test.sh [x86-64 build dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$(realpath "$0")")/../.."
host=$(realpath "${1:-build/release}")
frames=${KESTRIX_REPLAY_FRAMES:-100000}
fail() { echo "FAIL: $*" >&2; exit 1; }
export NODE_PATH=/usr/share/nodejs  # Debian's emscripten finds acorn there
node=(node --no-experimental-fetch)
work=$(mktemp -d /tmp/kestrix-cross-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "-- building for arm64 and wasm32"
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j"$(nproc)" >/dev/null
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j"$(nproc)" >/dev/null

echo "-- the core's tests on arm64 (qemu-user) and wasm32 (node)"
qemu-aarch64 build/arm64/tests/core_tests --gtest_brief=1 > "$work/arm64-tests.log" 2>&1 &
arm=$!
(cd build/wasm/tests && "${node[@]}" core_tests.js --gtest_brief=1) > "$work/wasm-tests.log" 2>&1 ||
  { cat "$work/wasm-tests.log"; fail "the core's tests failed in wasm32"; }
wait $arm || { cat "$work/arm64-tests.log"; fail "the core's tests failed on arm64"; }
tail -n1 "$work/arm64-tests.log" | sed 's/^/arm64:  /'
tail -n1 "$work/wasm-tests.log" | sed 's/^/wasm32: /'

echo "-- $frames frames replayed on each"
"$host/tests/replay" "$frames" > "$work/x86-64" 2> "$work/x86-64.log"
qemu-aarch64 build/arm64/tests/replay "$frames" > "$work/arm64" 2>/dev/null &
arm=$!
(cd build/wasm/tests && "${node[@]}" replay.js "$frames") > "$work/wasm32" 2>/dev/null
wait $arm
runs=(arm64 wasm32)
if [ -x "$host/tests/replay_soft" ]; then
  "$host/tests/replay_soft" "$frames" > "$work/x86-64-soft" 2>/dev/null
  runs+=(x86-64-soft)
fi
sed 's/^/x86-64: /' "$work/x86-64.log"
[ "$(wc -l < "$work/x86-64")" -eq "$frames" ] || fail "the x86-64 replay stopped early"
status=0
for run in "${runs[@]}"; do
  if cmp -s "$work/x86-64" "$work/$run"; then
    echo "$run: all $frames frames identical to x86-64"
  else
    first=$(cmp "$work/x86-64" "$work/$run" 2>&1 | sed -n 's/.* line \([0-9]*\).*/\1/p')
    echo "$run: differs from x86-64 first at frame ${first:-? (shorter)}" >&2
    status=1
  fi
done
[ $status = 0 ] || fail "a processor played another game"

echo "-- the corpus of recorded games, checked second by second on each"
for replay in tests/replays/*.kxr; do
  name=$(basename "$replay")
  "$host/src/replay/replay_verify" "$replay" > "$work/$name.x86-64" ||
    { cat "$work/$name.x86-64"; fail "$name does not replay on x86-64"; }
  qemu-aarch64 build/arm64/src/replay/replay_verify "$replay" > "$work/$name.arm64" ||
    { cat "$work/$name.arm64"; fail "$name does not replay on arm64"; }
  "${node[@]}" build/wasm/src/replay/replay_verify.js "$replay" > "$work/$name.wasm32" ||
    { cat "$work/$name.wasm32"; fail "$name does not replay in wasm32"; }
  for run in arm64 wasm32; do
    cmp -s "$work/$name.x86-64" "$work/$name.$run" || fail "$name: $run printed another result"
  done
  echo "$name: $(paste -sd' ' "$work/$name.x86-64") (x86-64, arm64, wasm32)"
done
echo "PASS: arm64 and wasm32 play the same game as x86-64, frame for frame, and every recorded game"
