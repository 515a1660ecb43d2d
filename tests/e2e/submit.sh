#!/usr/bin/env bash
# kestrix --submit against a real world table: a corpus replay is ranked
# (exit 0), a game broken off before its GAME OVER is refused in the
# server's words (exit 1), and a table that does not answer sends nothing
# (exit 2).
#   submit.sh KESTRIX KESTRIX_SERVER REPLAYS_DIR
set -euo pipefail
kestrix=$1 server=$2 replays=$3
work=$(mktemp -d /tmp/kestrix-submit-XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$server" --data "$work/table" --listen 127.0.0.1:0 > "$work/out" 2> "$work/log" &
pid=$!
for _ in $(seq 1 100); do grep -q '^Kestrix' "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(grep -o 'http://[0-9.:]*/' "$work/out" | head -n1)
[ -n "$url" ] || fail "the server printed no address: $(cat "$work/log")"

status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$kestrix" --submit "$replays/entered.kxr" --world "$url" --name "Submitter") || status=$?
[ "$status" -eq 0 ] && [[ "$out" == "rank 1, score "* ]] || fail "entered.kxr: exit $status, $out"
echo "$out"

status=0
out=$("$kestrix" --submit "$replays/newgame.kxr" --world "$url" --name "Submitter") || status=$?
[ "$status" -eq 1 ] && [[ "$out" == "refused: "* ]] || fail "newgame.kxr: exit $status, $out"
echo "$out"

kill "$pid"; wait "$pid" 2>/dev/null || true
status=0
out=$("$kestrix" --submit "$replays/entered.kxr" --world "$url" --name "Submitter") || status=$?
[ "$status" -eq 2 ] && [[ "$out" == "not sent: "* ]] || fail "with the server gone: exit $status, $out"
echo "$out"
