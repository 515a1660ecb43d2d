#!/usr/bin/env bash
# Builds the kestrix-server Debian package and holds it to lintian (any error
# or warning fails); then, as root (CI runs as root), installs it, checks its
# systemd unit, runs the installed server as a user who is not root, sends it
# a run of the corpus, and removes the package again.
#   tests/package/server_package_test.sh BUILD_DIR   (a build with KESTRIX_BUILD_SERVER)
set -euo pipefail
repo=$(cd "$(dirname "$(realpath "$0")")/../.." && pwd)
build=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$(realpath "$0")")/../lib/lintian.sh"

cmake --build "$build" --target kestrix-server server_docs >/dev/null
rm -rf "$build"/kestrix-server_*_amd64.deb "$build/_CPackServer"
(cd "$build" && cpack --config CPackServerConfig.cmake >/dev/null)
deb=$(ls -t "$build"/kestrix-server_*_amd64.deb | head -n1)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'libssl3' <<<"$depends" || fail "shared-library dependencies were not computed"
if grep -Eqi 'qt6|libqt' <<<"$depends"; then fail "the server depends on Qt"; fi
if grep -Eq -- '-dev\b' <<<"$depends"; then fail "a development package is a dependency"; fi

lintian_clean "$deb"

if [ "$(id -u)" -ne 0 ]; then
  echo "PASS: the package builds and lintian passes it (installing it needs root: skipped)"
  exit 0
fi

work=$(mktemp -d /tmp/kestrix-server-package-XXXXXX)
cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q kestrix-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$deb" "$work/"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$work/$(basename "$deb")" >/dev/null
[ -x /usr/bin/kestrix-server ] || fail "kestrix-server is not installed in /usr/bin"
unit=/usr/lib/systemd/system/kestrix-server.service
[ -f "$unit" ] || fail "no systemd unit"
systemd-analyze verify "$unit" || fail "systemd-analyze finds fault with the unit"
for key in DynamicUser=yes StateDirectory=kestrix-server ProtectSystem=strict NoNewPrivileges=yes \
           PrivateTmp=yes CapabilityBoundingSet=; do
  grep -qx "$key" "$unit" || fail "the unit lacks $key"
done
man -w kestrix-server >/dev/null || fail "no manual page"

# As the unit would run it: no privileges, its own state folder.
mkdir -m 0700 "$work/state"
chown 65534:65534 "$work/state"
chmod 711 "$work"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  /usr/bin/kestrix-server --data "$work/state" --listen 127.0.0.1:0 >"$work/out" 2>"$work/log" &
server_pid=$!
for _ in $(seq 300); do grep -q http "$work/out" && break; sleep 0.1; done
url=$(grep -o 'http://[^ ]*' "$work/out") || { cat "$work/log" >&2; fail "the installed server did not start"; }
source "$repo/tests/lib/sign_run.sh"
kx_new_player "$work/player.pem"
kx_sign_run "$work/player.pem" Ann "$repo/tests/replays/drive.kxr"
status=$(curl -s -o "$work/answer" -w '%{http_code}' -H 'Content-Type: application/octet-stream' \
         "${KX_RUN_HEADERS[@]}" --data-binary @"$repo/tests/replays/drive.kxr" "${url}api/runs?name=Ann")
[ "$status" = 201 ] || { cat "$work/answer" "$work/log" >&2; fail "a run of the corpus was answered $status"; }
[ "$(stat -c %U "$work/state/table.sqlite")" = nobody ] || fail "the table is not the server user's"
echo "installed server: $(cat "$work/answer")"
echo "PASS: the server's package passes lintian, installs, starts unprivileged and takes a run"
