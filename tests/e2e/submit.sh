#!/usr/bin/env bash
# kestrix --submit against a real world table: a corpus replay is ranked
# (exit 0), a game broken off before its GAME OVER is refused in the
# server's words (exit 1), and a table that does not answer sends nothing
# (exit 2). Runs go signed by the player's key: two data folders are two
# players, each keeps their name and neither can take the other's; a run
# waiting in the game's outbox from before runs were signed goes signed; a
# key copied to the other folder (as Export and Import do) takes its names
# with it; and the table's runs check with kestrix --verify-signature and
# with openssl alone.
#   submit.sh KESTRIX KESTRIX_SERVER REPLAYS_DIR
set -euo pipefail
kestrix=$(realpath "$1") server=$2 replays=$3
work=$(mktemp -d /tmp/kestrix-submit-XXXXXX)
game=
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
      [ -z "$game" ] || { kill "$game" 2>/dev/null || true; wait "$game" 2>/dev/null || true; }
      rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every run here comes from one address: more than the limit's six a minute.
"$server" --data "$work/table" --listen 127.0.0.1:0 --rate-limit 0 > "$work/out" 2> "$work/log" &
pid=$!
for _ in $(seq 1 100); do grep -q '^Kestrix' "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(grep -o 'http://[0-9.:]*/' "$work/out" | head -n1)
[ -n "$url" ] || fail "the server printed no address: $(cat "$work/log")"

# Player A and player B: each a data folder of their own, never the user's.
as() {
  local who=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/$who" "$kestrix" "$@"
}
# submit WHO REPLAY NAME EXIT EXPECTED-START
submit() {
  local status=0 out
  out=$(as "$1" --submit "$replays/$2" --world "$url" --name "$3") || status=$?
  [ "$status" -eq "$4" ] && [[ "$out" == "$5"* ]] || fail "$1 sends $2 as '$3': exit $status, $out"
  echo "$1: $out"
}
public_of() { sed -n 's/^public: //p' "$work/$1/kestrix/player.key"; }
names_of() { curl -sf "${url}api/players/$1" | jq -c .names; }
mode_of() { stat -c %a "$1"; }

submit a entered.kxr "Submitter" 0 "rank 1, score "
submit a newgame.kxr "Submitter" 1 "refused: "
[ "$(mode_of "$work/a/kestrix/player.key")" = 600 ] && [ "$(mode_of "$work/a/kestrix")" = 700 ] ||
  fail "A's key and folder: $(ls -la "$work/a/kestrix")"
key_a=$(public_of a)

# B cannot take A's name, in any case.
submit b newgame.kxr "submitter" 1 "refused: This name belongs to another player"
key_b=$(public_of b)
[ "$key_a" != "$key_b" ] || fail "two folders, one key"

# A run kept in B's outbox before runs were signed (a name, a replay) goes
# when the game starts with the table, signed by B's key.
mkdir -p "$work/b-game/outbox"
printf 'Bea' > "$work/b-game/outbox/1.name"
cp "$replays/drive.kxr" "$work/b-game/outbox/1.kxr"
(cd "$work/b-game" && exec env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
   SDL_AUDIODRIVER=dummy XDG_DATA_HOME="$work/b" XDG_CONFIG_HOME="$work/b-config" \
   "$kestrix" --world "$url" > "$work/b-game/out" 2>&1) &
game=$!
for _ in $(seq 1 300); do [ -e "$work/b-game/outbox/1.kxr" ] || break; sleep 0.1; done
kill "$game" 2>/dev/null || true
wait "$game" 2>/dev/null || true
game=
[ ! -e "$work/b-game/outbox/1.kxr" ] || fail "the waiting run did not go: $(cat "$work/b-game/out")"
bea=$(curl -sf "${url}api/runs" | jq -c '.runs[] | select(.name == "Bea")')
[ "$(jq -r .player <<< "$bea")" = "$key_b" ] || fail "the outbox's run is not B's: $bea"
echo "b: the outbox's run went signed: $(jq -c '{id, name, score}' <<< "$bea")"

# A cannot take B's name, spaces at its ends or not.
submit a newgame.kxr " bea " 1 "refused: This name belongs to another player"
[ "$(names_of "$key_a")" = '["Submitter"]' ] || fail "A's names: $(names_of "$key_a")"
[ "$(names_of "$key_b")" = '["Bea"]' ] || fail "B's names: $(names_of "$key_b")"
table=$(curl -sf "${url}api/runs" | jq -c '[.runs[] | {name, player}] | sort_by(.name)')
[ "$table" = "[{\"name\":\"Bea\",\"player\":\"$key_b\"},{\"name\":\"Submitter\",\"player\":\"$key_a\"}]" ] ||
  fail "the table: $table"

# A run without a signature is no one's: refused before it is played.
status=$(curl -s -o "$work/unsigned" -w '%{http_code}' --data-binary "@$replays/drive.kxr" \
           -H 'Content-Type: application/octet-stream' "${url}api/runs?name=Nobody")
[ "$status" = 401 ] || fail "an unsigned run: $status $(cat "$work/unsigned")"

# The table's run checks without the table: the game's own check...
id=$(jq -r .id <<< "$bea")
curl -sf "${url}api/runs/$id" > "$work/run.json"
curl -sf "${url}api/runs/$id.kxr" > "$work/run.kxr"
status=0
out=$("$kestrix" --verify-signature "$work/run.json" "$work/run.kxr") || status=$?
[ "$status" -eq 0 ] && [ "$out" = "The signature is the player's: $key_b" ] ||
  fail "--verify-signature: exit $status, $out"
echo "$out"
jq '.name = "Bee"' "$work/run.json" > "$work/renamed.json"
status=0
out=$("$kestrix" --verify-signature "$work/renamed.json" "$work/run.kxr") || status=$?
[ "$status" -eq 1 ] && [ "$out" = "The signature does not match" ] || fail "a renamed run: exit $status, $out"
status=0
"$kestrix" --verify-signature "$work/run.json" "$replays/entered.kxr" > /dev/null || status=$?
[ "$status" -eq 1 ] || fail "another replay: exit $status"
jq '.signature = null' "$work/run.json" > "$work/unsigned.json"
status=0
"$kestrix" --verify-signature "$work/unsigned.json" "$work/run.kxr" 2> /dev/null || status=$?
[ "$status" -eq 2 ] || fail "a run without a signature: exit $status"

# ...and openssl's, with no Kestrix code, in docs/world-table.md's own lines.
(
  cd "$work"
  b64u() { tr -- '-_' '+/' | awk '{ while (length($0) % 4) $0 = $0 "="; print }' | base64 -d; }
  printf 'kestrix run 1\n%s\n%s' "$(jq -r .name run.json)" "$(sha256sum run.kxr | cut -c1-64)" > message
  { printf '\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00'; jq -r .player run.json | b64u; } > player.der
  jq -r .signature run.json | b64u > signature
  openssl pkeyutl -verify -pubin -inkey player.der -keyform DER -rawin -in message -sigfile signature
) || fail "openssl does not take the signature"

# A key others may read is refused, in the game's words.
chmod 644 "$work/a/kestrix/player.key"
submit a entered.kxr "Submitter" 2 "not sent: Your player key $work/a/kestrix/player.key can be read by others"
chmod 600 "$work/a/kestrix/player.key"

# Without XDG_DATA_HOME the key is in ~/.local/share, as a start from the
# desktop's menu finds it.
status=0
HOME="$work/home" env -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY "$kestrix" --submit \
  "$replays/newgame.kxr" --world "$url" --name "Hal" > /dev/null || status=$?
[ "$status" -eq 1 ] && [ "$(mode_of "$work/home/.local/share/kestrix/player.key")" = 600 ] ||
  fail "the key under HOME: exit $status, $(ls -la "$work/home/.local/share/kestrix" 2>&1)"

# A's key exported and imported on B's side (the same text, mode 0600): B
# now holds A's names, and the name of the key it had is no longer B's.
cp "$work/a/kestrix/player.key" "$work/b/kestrix/player.key"
[ "$(public_of b)" = "$key_a" ] || fail "the imported key"
submit b newgame.kxr "Submitter" 1 "refused: The replay's game was broken off"
submit b newgame.kxr "Bea" 1 "refused: This name belongs to another player"

kill "$pid"; wait "$pid" 2>/dev/null || true
status=0
out=$(as a --submit "$replays/entered.kxr" --world "$url" --name "Submitter") || status=$?
[ "$status" -eq 2 ] && [[ "$out" == "not sent: "* ]] || fail "with the server gone: exit $status, $out"
echo "$out"
