#!/usr/bin/env bash
# The real game in a real X server with no window manager: it starts by
# itself, draws its world, answers the keys, pauses, ends after its countdown
# and takes a name into hiscore.txt.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib/xvfb.sh"
source "$(dirname "$(realpath "$0")")/../lib/game.sh"
game=$(realpath "$1")
probe=$(realpath "$2")
work=$(mktemp -d /tmp/kestrix-e2e-XXXXXX)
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
write_nine_fives hiscore.txt

"$game" > game.log 2>&1 &
game_pid=$!
win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kestrix$' | head -n1) || fail "no window titled Kestrix"
xdotool windowfocus "$win" || true
shot() { import -window "$win" "$work/$1.png" && "$probe" "$work/$1.png"; }

drawn() { first=$(shot first) && [ "$(field blue "$first")" -ge 100 ]; }
wait_for 60 drawn || true
echo "first frame: $first"
[ "$(field white "$first")" -ge 50 ] || fail "no HUD text"
[ "$(field blue "$first")" -ge 100 ] || fail "no blue grid"
[ "$(field red "$first")" -ge 30 ] || fail "no red blocks"

# Up with Left: the car circles away from the target, so the score stays 0.
xdotool keydown Up keydown Left
sleep 1
driving=$(shot driving); echo "driving: $driving"
xdotool keyup Left keyup Up
[ "$(field hash "$driving")" != "$(field hash "$first")" ] || fail "holding Up changed nothing"

# The game polls the keys once a frame: hold each one long enough to be seen.
tap() { xdotool keydown "$1"; sleep 0.15; xdotool keyup "$1"; }
tap p
sleep 0.3
paused1=$(shot paused1)
sleep 0.7
paused2=$(shot paused2); echo "paused: $paused2"
cmp -s "$work/paused1.png" "$work/paused2.png" || fail "P did not freeze the picture"
tap Return
sleep 0.5
resumed=$(shot resumed); echo "resumed: $resumed"
cmp -s "$work/paused2.png" "$work/resumed.png" && fail "Enter did not resume"

dialog=$(timeout 90 xdotool search --sync --name '^HI SCORES$' | head -n1) || fail "no HI SCORES dialog"
sleep 0.5
xdotool windowfocus "$dialog" || true
xdotool type --delay 50 Eve
xdotool key Return
sleep 0.3
xdotool key space
for _ in $(seq 50); do xdotool search --name '^HI SCORES$' >/dev/null 2>&1 || break; sleep 0.1; done

expect_tenth hiscore.txt Eve
echo "PASS: the game ran, paused, ended and took the name"
