#!/usr/bin/env bash
# Builds the Debian package and holds it to lintian (any error or warning
# fails); then, as root (CI runs as root), installs it into this machine,
# starts the installed game under Xvfb in an empty folder, checks its desktop
# files, starts it from its desktop entry as a player with a home folder of
# their own (fresh, and with a table an earlier version kept in it), and
# removes the package again.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib/xvfb.sh"
build=$(realpath "$1")
probe="$build/tests/e2e_probe"
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$(realpath "$0")")/../lib/lintian.sh"

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/kestrix_*_amd64.deb | head -n1)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'qt6-qpa-plugins' <<<"$depends" || fail "the Qt platform plugins are not a dependency"
grep -q 'libqt6widgets6' <<<"$depends" || fail "shared-library dependencies were not computed"
if grep -Eq -- '-dev\b' <<<"$depends"; then fail "a development package is a dependency"; fi

lintian_clean "$deb"

if [ "$(id -u)" -ne 0 ]; then
  echo "PASS: the package builds and lintian passes it (installing it needs root: skipped)"
  exit 0
fi

work=$(mktemp -d /tmp/kestrix-package-XXXXXX)
cleanup() {
  [ -n "${game_pid:-}" ] && kill "$game_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q kestrix >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$deb" "$work/"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$work/$(basename "$deb")" >/dev/null
[ -x /usr/games/kestrix ] || fail "kestrix is not installed in /usr/games"
entry=/usr/share/applications/org.kestrix.Kestrix.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = /usr/libexec/kestrix/kestrix-menu-start ] || fail "the desktop entry starts $exec_line"
grep -qx 'exec /usr/games/kestrix "$@"' "$exec_line" || fail "the menu start does not run /usr/games/kestrix"

desktop-file-validate /usr/share/applications/org.kestrix.Kestrix.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/org.kestrix.Kestrix.metainfo.xml || fail "metainfo"
[ -f /usr/share/icons/hicolor/48x48/apps/org.kestrix.Kestrix.png ] || fail "no hicolor icon"

start_xvfb "$work"
mkdir "$work/play"
cd "$work/play"
printf '............\r\n0\r\n%.0s' 1 2 3 4 5 6 7 8 9 10 > hiscore.txt
/usr/games/kestrix > game.log 2>&1 &
game_pid=$!
win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kestrix$' | head -n1) || fail "no window titled Kestrix"
for _ in $(seq 300); do
  import -window "$win" "$work/shot.png"
  seen=$("$probe" "$work/shot.png")
  [ "$(sed -n 's/.*blue=\([0-9]*\).*/\1/p' <<<"$seen")" -ge 100 ] && break
  sleep 0.2
done
echo "installed game: $seen"
[ "$(sed -n 's/.*blue=\([0-9]*\).*/\1/p' <<<"$seen")" -ge 100 ] || fail "no frame drawn"
kill "$game_pid"; wait "$game_pid" 2>/dev/null || true
game_pid=

# Menu starts, as a player who is not root, from the desktop entry's Exec
# line: the game runs in ~/.local/share/kestrix and its table lives there.
player=65534
as_player() {  # run in the background: the game takes the subshell's pid
  exec setpriv --reuid=$player --regid=$player --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" "$@"
}
menu_start() {
  home=$work/$1
  mkdir -m 0755 "$home"
  chown $player:$player "$home"
  chmod 711 "$work"
  [ -z "${2:-}" ] || { cp "$2" "$home/hiscore.txt"; chown $player:$player "$home/hiscore.txt"; }
  as_player sh -c "exec $exec_line" > "$home.log" 2>&1 &
  game_pid=$!
  data=$home/.local/share/kestrix
  for _ in $(seq 300); do [ "$(readlink "/proc/$game_pid/cwd" 2>/dev/null)" = "$data" ] && break; sleep 0.1; done
  [ "$(readlink "/proc/$game_pid/cwd" 2>/dev/null)" = "$data" ] ||
    { cat "$home.log" >&2; fail "$1: the game does not run in $data"; }
  [ "$(stat -c %a "$data")" = 700 ] || fail "$1: $data has mode $(stat -c %a "$data"), not 700"
}
stop_game() { kill "$game_pid"; wait "$game_pid" 2>/dev/null || true; game_pid=; }
# A shown window by caption, other than the game's own once it is known.
box_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "${win:-none}" | head -n1; }
# Dismisses the "File not found" box a first start shows; Enter is its OK.
dismiss_error() {
  local box=
  for _ in $(seq 300); do box=$(box_named '^Kestrix$') && [ -n "$box" ] && break; sleep 0.1; done
  [ -n "$box" ] || fail "$1: no error box"
  xdotool windowfocus --sync "$box" key Return
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name '^Kestrix$' 2>/dev/null | grep -qx "$box" || return 0
    sleep 0.1
  done
  fail "$1: the error box stayed"
}

# A fresh home: the first Close of HI SCORES writes the table, and it goes
# into the data folder, not the home folder.
win=
menu_start fresh
dismiss_error "fresh home, at start"
for _ in $(seq 300); do win=$(box_named '^Kestrix$') && [ -n "$win" ] && break; sleep 0.1; done
xdotool windowfocus --sync "$win"
sleep 0.3
xdotool key alt+o; sleep 0.3; xdotool key Up; sleep 0.1; xdotool key Return
dismiss_error "fresh home, HI SCORES"
dialog=
for _ in $(seq 300); do dialog=$(box_named '^HI SCORES$') && [ -n "$dialog" ] && break; sleep 0.1; done
[ -n "$dialog" ] || fail "fresh home: no HI SCORES"
xdotool windowfocus --sync "$dialog" key space
for _ in $(seq 300); do [ -f "$data/hiscore.txt" ] && break; sleep 0.1; done
[ -f "$data/hiscore.txt" ] || fail "fresh home: no hiscore.txt in $data"
[ ! -e "$home/hiscore.txt" ] || fail "fresh home: hiscore.txt was written into the home folder"
stop_game
echo "menu start, fresh home: hiscore.txt created in ~/.local/share/kestrix, none in ~"

# A player who played before: the table is copied in, the original kept.
printf 'Ann\r\n7\r\n%.0s' 1 2 3 4 5 6 7 8 9 10 > "$work/earlier.txt"
menu_start earlier "$work/earlier.txt"
cmp "$data/hiscore.txt" "$work/earlier.txt" || fail "earlier player: the table was not copied whole"
cmp "$home/hiscore.txt" "$work/earlier.txt" || fail "earlier player: the original changed"
[ "$(stat -c %U "$data/hiscore.txt")" = nobody ] || fail "earlier player: the copy is not the player's"
stop_game
echo "menu start, earlier ~/hiscore.txt: copied into ~/.local/share/kestrix and kept"
echo "PASS: the package passes lintian, installs, starts, draws and validates"

