#!/usr/bin/env bash
# Replays as a player meets them, in a real X server: a game played and
# recorded with --record, the same game saved from File "Save Replay..." under
# its default name, checked with --verify, and watched with --watch to its
# GAME OVER in a window marked as a replay.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib/xvfb.sh"
source "$(dirname "$(realpath "$0")")/../lib/game.sh"
game=$(realpath "$1")
work=$(mktemp -d /tmp/kestrix-replay-XXXXXX)
# The game's settings stay the run's, never the player's; nothing is heard.
export XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy
cleanup() {
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work"
cd "$work"
# A table no game of a few seconds enters: no name is asked.
for n in a b c d e f g h i j; do printf '%s\r\n1000\r\n' "$n"; done >hiscore.txt

KESTRIX_TRACE=1 "$game" --record recorded.kxr >game.log 2>&1 &
game_pid=$!
win=$(timeout 60 xdotool search --sync --name '^Kestrix$' | head -n1) || fail "no window titled Kestrix"
xdotool windowfocus "$win" || true
sleep 0.5
xdotool keydown Up; sleep 2; xdotool keyup Up
xdotool keydown Left keydown Up; sleep 1; xdotool keyup Up keyup Left
wait_for 90 test -s recorded.kxr || fail "--record wrote no replay"
echo "recorded: $(stat -c %s recorded.kxr) bytes"

# File, the fifth item: "Save Replay...", its dialog offering score and date.
before=$(date +%Y-%m-%d)
xdotool windowfocus "$win" || true
xdotool key alt+f; sleep 0.4; xdotool key Down Down Down Down; sleep 0.2; xdotool key Return
dialog=$(timeout 60 xdotool search --sync --name '^Save Replay$' | head -n1) || fail "no Save Replay dialog"
sleep 0.5
xdotool windowfocus "$dialog" || true
xdotool key Return
wait_for 30 sh -c 'ls kestrix-*-*.kxr >/dev/null 2>&1' || fail "Save Replay wrote nothing"
saved=$(ls kestrix-*-*.kxr)
after=$(date +%Y-%m-%d)  # a save at midnight may take either day
case "$saved" in kestrix-[0-9]*-"$before".kxr | kestrix-[0-9]*-"$after".kxr) ;;
  *) fail "default name $saved" ;; esac
cmp recorded.kxr "$saved" || fail "the saved replay is not the recorded one"
kill "$game_pid"; wait "$game_pid" 2>/dev/null || true
game_pid=

"$game" --verify "$saved" >verify.txt || { cat verify.txt; fail "--verify did not match"; }
cat verify.txt
grep -q '^every second matched' verify.txt || fail "--verify said no match"
score=$(sed -n 's/^score //p' verify.txt)

# Watching: the same game to its GAME OVER, in a window marked as a replay.
KESTRIX_TRACE=1 "$game" --watch "$saved" >watch.log 2>&1 &
game_pid=$!
wait_for 60 xdotool search --name '^Kestrix - Replay$' || fail "no window marked as a replay"
wait_for 120 grep -q '^window-text=GAME OVER' watch.log || fail "the watched game never ended"
for _ in $(seq 300); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
wait "$game_pid" || fail "--watch ended with status $?"
game_pid=
[ ! -e replays ] || [ -z "$(ls replays)" ] || fail "a game outside the table was kept"
cmp hiscore.txt <(for n in a b c d e f g h i j; do printf '%s\r\n1000\r\n' "$n"; done) ||
  fail "the table changed"
echo "PASS: recorded, saved as $saved, verified (score $score) and watched to its GAME OVER"
