#!/usr/bin/env bash
# The real game on a Wayland desktop (sway, headless), keys from wtype and
# pictures from grim: it starts and draws, answers the keys, pauses and
# resumes, shows GAME OVER through the second it sleeps, opens HI SCORES
# floating over the game, takes the name, starts a new game and quits from
# its menu. The pace it keeps is printed; bench/perf.sh judges it.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib/sway.sh"
source "$(dirname "$(realpath "$0")")/../lib/game.sh"
game=$(realpath "$1")
probe=$(realpath "$2")
work=$(mktemp -d /tmp/kestrix-sway-XXXXXX)
# The game's settings stay the run's, never the player's; nothing is heard.
export XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy
cleanup() {
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null || true
  [ -n "${sway_pids:-}" ] && kill $sway_pids 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
start_sway "$work"

# A window of the tree by caption, as "type x y": its kind (con, floating_con)
# and where its own surface starts.
window() {
  swaymsg -t get_tree | jq -r --arg name "$1" '.. | objects | select(.name? == $name and .pid?)
    | "\(.type) \(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y)"' | head -n1
}
# Holds a key long enough for the game, which samples the keys once a frame.
hold() { wtype -P "$1" -s 150 -p "$1"; }
# The window's place is read for every picture: sway may give it its title bar
# only after it is first listed, which moves the view down.
shot() {
  read -r _ x y < <(window Kestrix)
  grim -g "$x,$y 648x455" "$work/$1.png" && "$probe" "$work/$1.png" "${@:2}"
}

cd "$work"
write_nine_fives hiscore.txt
QT_QPA_PLATFORM=wayland KESTRIX_TRACE=1 "$game" > game.log 2>&1 &
game_pid=$!
has_window() { [ -n "$(window "$1")" ]; }
wait_for 60 has_window Kestrix || fail "no window titled Kestrix"
read -r kind x y < <(window Kestrix)
echo "game window: $kind at $x,$y"

drawn() { first=$(shot first) && [ "$(field blue "$first")" -ge 100 ]; }
wait_for 60 drawn || true
echo "first frame: $first"
[ "$(field white "$first")" -ge 50 ] || fail "no HUD text"
[ "$(field blue "$first")" -ge 100 ] || fail "no blue grid"
[ "$(field red "$first")" -ge 30 ] || fail "no red blocks"

# Up with Left: the car circles away from the target, so the score stays 0.
wtype -P Up -P Left -s 1000 -p Left -p Up
driving=$(shot driving); echo "after Up: $driving"
[ "$(field hash "$driving")" != "$(field hash "$first")" ] || fail "holding Up changed nothing"

hold p
sleep 0.3
shot paused1 > /dev/null; sleep 0.7; shot paused2 > /dev/null
cmp -s paused1.png paused2.png || fail "P did not freeze the picture"
hold Return
sleep 1.1
shot resumed > /dev/null
cmp -s paused2.png resumed.png && fail "Enter did not resume"
echo "P paused, Enter resumed"

expect_game_over
wait_for 60 has_window 'HI SCORES' || fail "no HI SCORES dialog"
read -r kind _ < <(window 'HI SCORES')
echo "HI SCORES: $kind"
[ "$kind" = floating_con ] || fail "HI SCORES is tiled beside the game, not floating over it"
sleep 0.3
wtype -d 50 Eve
hold Return
sleep 0.3
hold space
for _ in $(seq 50); do [ -z "$(window 'HI SCORES')" ] && break; sleep 0.1; done
expect_tenth hiscore.txt Eve
echo "name saved byte for byte"

# A menu sequence in one wtype run: each run's keyboard closes the menu as it goes.
# The new game is left idle, nothing capturing the screen, for its pace.
traced=$(wc -l < game.log)
wtype -M alt -k f -m alt -s 300 -k n
sleep 4
again=$(shot again); echo "New Game: $again"
[ "$(field blue "$again")" -ge 100 ] || fail "New Game drew nothing"
pace=$(tail -n +"$((traced + 1))" game.log | median_pace)
wtype -M alt -k f -m alt -s 300 -k q
for _ in $(seq 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
wait "$game_pid" || fail "the game ended with status $?"
game_pid=

echo "frames shown per second, idle game (median, reported only): $pace"
echo "PASS: on Wayland the game plays, pauses, ends and saves the name"
