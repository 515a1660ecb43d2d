#!/usr/bin/env bash
# The real game on an X11 desktop with a window manager (openbox): the outer
# rectangles the layout gives, frame and caption included; the captions as
# the window manager reads them; dialogs that belong to the game's window;
# the focus given without a click; a held key dropped when another window
# takes the focus; the name saved; the About box; Quit.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib/xvfb.sh"
source "$(dirname "$(realpath "$0")")/../lib/game.sh"
game=$(realpath "$1")
probe=$(realpath "$2")
work=$(mktemp -d /tmp/kestrix-openbox-XXXXXX)
# The game's settings stay the run's, never the player's; nothing is heard.
export XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy
cleanup() {
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null || true
  [ -n "${other_pid:-}" ] && kill "$other_pid" 2>/dev/null || true
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work"
openbox --sm-disable > "$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# The frame's outer rectangle as "x,y wxh": the client's place and size from
# xwininfo, grown by the extents the window manager reports. Fails while the
# window manager has not framed the window yet.
outer() {
  local info extents x y w h l r t b
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS)
  [[ $extents == *=* ]] || return 1
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$info")
  w=$(awk '/^ *Width:/ { print $2 }' <<<"$info")
  h=$(awk '/^ *Height:/ { print $2 }' <<<"$info")
  read -r l r t b < <(sed 's/.*= //; s/,//g' <<<"$extents")
  echo "$((x - l)),$((y - t)) $((w + l + r))x$((h + t + b))"
}
net_name() { xprop -id "$1" _NET_WM_NAME | sed -n 's/.* = "\(.*\)"$/\1/p'; }
transient_for() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*# \(0x[0-9a-f]*\)$/\1/p'; }
hex() { printf '0x%x' "$1"; }
visible() { timeout "${2:-30}" xdotool search --sync --onlyvisible --name "$1" | head -n1; }
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
wait_active() { wait_for 30 is_active "$1" || fail "$2 did not get the focus"; }
# The rectangle a window must have: as given, or "centred" on the screen at
# the window's own outer size.
wanted() {
  local screen sw sh size aw ah
  [ "$2" = centred ] || { echo "$2"; return; }
  screen=$(xwininfo -root | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w, h }')
  read -r sw sh <<<"$screen"
  size=$(outer "$1") || return 1
  read -r aw ah < <(sed 's/.* //; s/x/ /' <<<"$size")
  echo "$(((sw - 1) / 2 - (aw - 1) / 2)),$(((sh - 1) / 2 - (ah - 1) / 2)) ${aw}x${ah}"
}
placed() { local got; got=$(outer "$1") && [ "$got" = "$(wanted "$1" "$2")" ]; }
# Checks a window against a row of the table: outer rectangle ("-" for any),
# caption, and the window it is transient for ("-" for none). The window
# manager frames and places a window a while after it is mapped, longer on a
# busy machine: the rectangle is judged once it is the one wanted, or after a
# generous deadline on the last one measured.
check() {
  local id=$1 name=$2 rect=$3 caption=$4 owner=$5 got want
  [ "$rect" = - ] || wait_for 30 placed "$id" "$rect" || true
  got=$(outer "$id") || got="not framed"
  echo "$name: outer $got, _NET_WM_NAME \"$(net_name "$id")\", transient for $(transient_for "$id")"
  if [ "$rect" != - ]; then
    want=$(wanted "$id" "$rect") || want="$rect"
    [ "$got" = "$want" ] || fail "$name: outer rectangle $got, not $want"
  fi
  [ "$(net_name "$id")" = "$caption" ] || fail "$name: caption \"$(net_name "$id")\""
  if [ "$owner" = - ]; then
    [ -z "$(transient_for "$id")" ] || fail "$name: transient for a window"
  else
    [ "$(transient_for "$id")" = "$(hex "$owner")" ] || fail "$name: not transient for the game"
  fi
}
shot() { import -window "$win" "$work/$1.png" && "$probe" "$work/$1.png" "${@:2}"; }

cd "$work"
write_nine_fives hiscore.txt
KESTRIX_TRACE=1 "$game" > game.log 2>&1 &
game_pid=$!
win=$(visible '^Kestrix$') || fail "no window titled Kestrix"
wait_active "$win" "the game's window, unclicked,"
sleep 0.5
check "$win" "main window" "192,107 648x480" Kestrix -

# P goes down in the game and up in another window that took the focus
# meanwhile: the game never sees the release, and must not keep P held when
# the focus comes back, so that Enter resumes for good.
xdotool keydown p
sleep 0.3
xmessage -geometry +700+600 other > /dev/null 2>&1 &
other_pid=$!
other=$(visible '^xmessage$') || fail "no second window"
wait_active "$other" "the second window"
sleep 0.5
xdotool keyup p
sleep 0.5
kill "$other_pid"; other_pid=
wait_active "$win" "the game's window, back,"
sleep 0.5  # Qt takes the focus back after the window manager gives it
xdotool keydown Return; sleep 0.15; xdotool keyup Return  # seen by a frame's sampling
sleep 0.2
shot running1 > /dev/null; sleep 1.2; shot running2 > /dev/null
cmp -s running1.png running2.png && fail "P stayed held after the focus left: the game paused again"
echo "a held key dropped when the focus left: the game runs after Enter"

expect_game_over
dialog=$(visible '^HI SCORES$' 60) || fail "no HI SCORES dialog"
wait_active "$dialog" "HI SCORES, unclicked,"
sleep 0.3
check "$dialog" "HI SCORES" "266,175 409x396" "HI SCORES" "$win"
xdotool type --delay 50 Eve
xdotool key Return
sleep 0.3
xdotool key space
for _ in $(seq 50); do visible '^HI SCORES$' 0.1 > /dev/null || break; done
expect_tenth hiscore.txt Eve
echo "name saved byte for byte"

# A table that cannot be read: the error box belongs to the game's window.
printf 'x\r\nbad\r\n' > hiscore.txt
xdotool key alt+o; sleep 0.3; xdotool key Up; sleep 0.1; xdotool key Return
box=
for _ in $(seq 50); do
  box=$(xdotool search --onlyvisible --name '^Kestrix$' | grep -vx "$win" | head -n1) && break
  sleep 0.1
done
[ -n "$box" ] || fail "no error box"
check "$box" "error box" - Kestrix "$win"
xdotool key Return
view=$(visible '^HI SCORES$') || fail "no HI SCORES to view"
check "$view" "HI SCORES, viewing" "266,175 409x396" "HI SCORES" "$win"
xdotool key space
for _ in $(seq 50); do visible '^HI SCORES$' 0.1 > /dev/null || break; done
cmp -s hiscore.txt <(printf 'x\r\nbad\r\n') || fail "a table read in part was written back"

xdotool key alt+h; sleep 0.3; xdotool key a
about=$(visible '^About$') || fail "no About box"
check "$about" "About" centred About "$win"
wait_active "$about" "About"
xdotool key Return

xdotool key alt+f; sleep 0.3; xdotool key q
for _ in $(seq 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
wait "$game_pid" || fail "the game ended with status $?"
game_pid=
echo "PASS: under openbox the windows have the layout's outer rectangles, captions and owners"
