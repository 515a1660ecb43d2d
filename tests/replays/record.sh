#!/usr/bin/env bash
# Re-records the corpus of replays: real games of the desktop game under Xvfb,
# played by xdotool, each written by `kestrix --record` when it ends. Every
# game's keys are scripted, but the world comes from the clock's seed, so a
# new recording is a new game: the corpus is kept, not re-made, by the tests.
# The daily challenge's games are the day's world whoever plays them: the
# same keys on another machine make other frames only by the tick counter.
#   tests/replays/record.sh [build dir] [name...]   (default build/release,
#                                                     every game)
set -euo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/../lib/xvfb.sh"
source "$here/../lib/game.sh"
game=$(realpath "${1:-build/release}")/src/app/kestrix
shift || true
wanted=("$@")
# Whether the game $1 is to be recorded this run.
want() { [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $1 "* ]]; }
[ -x "$game" ] || fail "build the release preset first"
work=$(mktemp -d /tmp/kestrix-record-XXXXXX)
# The game's settings stay the run's, never the player's; nothing is heard.
export XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy
cleanup() {
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work"
cd "$work"

hold() { xdotool keydown "$1"; sleep "$2"; xdotool keyup "$1"; }
hold2() { xdotool keydown "$1" keydown "$2"; sleep "$3"; xdotool keyup "$2" keyup "$1"; }
# The game polls its keys once a frame: a tap is held long enough to be seen.
tap() { hold "$1" 0.15; }

# Starts the game recording into $1.kxr (further arguments are the game's)
# and waits for its window.
start() {
  rm -f "$1.kxr"
  "$game" --record "$1.kxr" "${@:2}" >"$1.log" 2>&1 &
  game_pid=$!
  win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kestrix$' | head -n1) || fail "no window"
  xdotool windowfocus "$win" || true
  sleep 1
}
# Waits for the game's end (its replay written), takes a name if the table
# asks for one, and closes the game.
finish() {
  local name=${2:-}
  if [ -n "$name" ]; then
    dialog=$(timeout 300 xdotool search --sync --name '^HI SCORES$' | head -n1) || fail "no HI SCORES"
    sleep 0.5
    xdotool windowfocus "$dialog" || true
    xdotool type --delay 50 "$name"
    xdotool key Return
    sleep 0.3
    xdotool key space
  fi
  wait_for 300 test -s "$1.kxr" || fail "$1: no replay written"
  kill "$game_pid"
  wait "$game_pid" 2>/dev/null || true
  game_pid=
  cp "$1.kxr" "$here/"
  echo "$1.kxr: $(stat -c %s "$1.kxr") bytes"
}

# 1. Straight for the first target (a catch), a nitro, circles through the
# blocks (rams), keypad camera keys, a preset, a pause with a preset in it,
# then driving on.
for n in a b c d e f g h i j; do printf '%s\r\n1000\r\n' "$n"; done >hiscore.txt
if want drive; then
start drive
hold Up 4.5
tap Control_L
hold2 Up Left 2.5
hold KP_2 0.5
hold KP_7 0.3
tap F3
hold2 Up Right 2
tap p
sleep 0.7
tap F4  # chosen while paused: the paused game's wait takes it
sleep 0.7
tap Return
tap F1
hold2 Up Left 3
hold Down 1
finish drive
fi

# 2. A New Game in the middle: the same loop goes on with a new world.
if want newgame; then
start newgame
hold Up 3
hold2 Up Right 1.5
xdotool key alt+f
sleep 0.3
xdotool key n
sleep 0.5
hold Up 3
tap Control_L
hold2 Up Left 2
tap F2
hold2 Down Right 1.5
finish newgame
fi

# 3. A game that enters the table: its replay carries the name.
if want entered; then
write_nine_fives hiscore.txt
start entered
hold Up 3
hold2 Up Left 1
tap Control_L
xdotool key alt+o
sleep 0.3
xdotool key Escape Escape
hold2 Up Right 2
finish entered Ann
fi

# 4. and 5. The daily challenges of two days, started from the command line:
# the table is not the challenge's, so a game that would enter it asks no
# name. Straight for the first target, a nitro, circles through the blocks.
for day in 2025-03-14 2026-12-31; do
  want "race-$day" || continue
  write_nine_fives hiscore.txt
  start "race-$day" --challenge "$day"
  hold Up 3
  tap Control_L
  hold2 Up Left 2
  hold2 Up Right 1.5
  tap F2
  hold2 Up Left 2
  finish "race-$day"
  cmp -s hiscore.txt <(write_nine_fives /dev/stdout) || fail "race-$day changed the table"
done
