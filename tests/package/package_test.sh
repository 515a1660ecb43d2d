#!/usr/bin/env bash
# Builds the Debian package and holds it to lintian (any error or warning
# fails); then, as root (CI runs as root), installs it into this machine,
# starts the installed game under Xvfb in an empty folder, checks its desktop
# files, and removes the package again.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib/xvfb.sh"
build=$(realpath "$1")
probe="$build/tests/e2e_probe"
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/kestrix_*_amd64.deb | head -n1)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'qt6-qpa-plugins' <<<"$depends" || fail "the Qt platform plugins are not a dependency"
grep -q 'libqt6widgets6' <<<"$depends" || fail "shared-library dependencies were not computed"
if grep -Eq -- '-dev\b' <<<"$depends"; then fail "a development package is a dependency"; fi

echo "lintian:"
# Its one complaint about root is about itself, not the package.
report=$(lintian --info "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$report" ] && echo "  no tags" || sed 's/^/  /' <<<"$report"
if grep -Eq '^[EW]: ' <<<"$report"; then fail "lintian reports errors or warnings"; fi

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
grep -qx 'Exec=/usr/games/kestrix' /usr/share/applications/org.kestrix.Kestrix.desktop ||
  fail "the desktop entry does not start /usr/games/kestrix"

desktop-file-validate /usr/share/applications/org.kestrix.Kestrix.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/org.kestrix.Kestrix.metainfo.xml || fail "metainfo"
[ -f /usr/share/icons/hicolor/48x48/apps/org.kestrix.Kestrix.png ] || fail "no hicolor icon"

start_xvfb "$work"
mkdir "$work/play"
cd "$work/play"
printf '............\r\n0\r\n%.0s' 1 2 3 4 5 6 7 8 9 10 > hiscore.txt
/usr/games/kestrix > game.log 2>&1 &
game_pid=$!
win=$(timeout 10 xdotool search --sync --name '^Kestrix$' | head -n1) || fail "no window titled Kestrix"
sleep 1.5
import -window "$win" "$work/shot.png"
seen=$("$probe" "$work/shot.png")
echo "installed game: $seen"
[ "$(sed -n 's/.*blue=\([0-9]*\).*/\1/p' <<<"$seen")" -ge 100 ] || fail "no frame drawn"
echo "PASS: the package passes lintian, installs, starts, draws and validates"
