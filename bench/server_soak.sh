#!/usr/bin/env bash
# The world table tried as an operator would: a table seeded with a million
# runs, started, then taking a finished game a second, each from a new
# player, for ten minutes, while a reader asks for the first page and a deep
# one four times a second. Prints the start, the server's memory and
# processor time every 30 runs, and the answers. Loopback only; ends by
# itself. Not a test: its figures are read, and are in docs/table-at-scale.md.
#   bench/server_soak.sh [build-dir] [runs-seeded] [minutes]     (SQLite)
#   tests/server/with_postgres.sh bench/server_soak.sh ...        (PostgreSQL)
set -euo pipefail
cd "$(dirname "$(realpath "$0")")/.."
build=$(realpath "${1:-build/release}")
seeded=${2:-1000000}
runs=$((${3:-10} * 60))
server="$build/src/server/kestrix-server"
for f in "$server" "$build/bench/server_seed" "$build/bench/server_runs"; do
  [ -x "$f" ] || { echo "missing $f: build it first" >&2; exit 2; }
done
source tests/lib/sign_run.sh
work=$(mktemp -d /tmp/kestrix-server-soak-XXXXXX)
pid=
reader=
trap 'for p in $reader $pid; do kill $p 2>/dev/null; done; wait; rm -rf "$work"' EXIT

# One finished game a second, each its own: made on as many cores as there are.
games="$build/bench/soak-runs"
mkdir -p "$games"
if [ ! -f "$games/run-$runs.kxr" ]; then
  jobs=$(nproc)
  share=$(((runs + jobs - 1) / jobs))
  makers=()
  for ((k = 0; k < jobs; k++)); do
    "$build/bench/server_runs" "$games" $share $((1 + k * share)) &
    makers+=($!)
  done
  wait "${makers[@]}"
fi

if [ -n "${KESTRIX_TEST_DATABASE:-}" ]; then
  PGOPTIONS='-c client_min_messages=warning' psql -q "$KESTRIX_TEST_DATABASE" \
    -c 'DROP TABLE IF EXISTS names, replays, runs, kestrix_meta' >/dev/null
  db=(--database "$KESTRIX_TEST_DATABASE")
else
  db=(--data "$work/table")
fi
"$build/bench/server_seed" "${db[@]}" "$seeded"
t0=${EPOCHREALTIME/./}
"$server" "${db[@]}" --listen 127.0.0.1:0 --quiet --rate-limit 0 >"$work/out" 2>"$work/log" &
pid=$!
while ! grep -q http "$work/out" 2>/dev/null; do
  kill -0 $pid 2>/dev/null || { cat "$work/log" >&2; exit 1; }
  sleep 0.005
done
t1=${EPOCHREALTIME/./}
url=$(grep -o 'http://[^ ]*' "$work/out" | head -1)
echo "$(printf "%'d" "$seeded") runs seeded, $([ -n "${KESTRIX_TEST_DATABASE:-}" ] && echo PostgreSQL || echo SQLite):" \
     "started in $(((t1 - t0) / 1000)) ms"
tick=$(getconf CLK_TCK)
figures() {
  awk -v at="$1" '/VmRSS/ {printf "%6s s: memory %.1f MB", at, $2 / 1024}' /proc/$pid/status
  awk -v hz="$tick" '{printf ", processor %.1f s\n", ($14 + $15) / hz}' /proc/$pid/stat
}
figures 0
deep=$((seeded * 9 / 10))
(while kill -0 $pid 2>/dev/null; do
  curl -s -o /dev/null "${url}api/runs?limit=100"
  curl -s -o /dev/null "${url}api/runs?limit=100&offset=$deep"
  sleep 0.25
done) &
reader=$!
begin=${EPOCHREALTIME/./}
for i in $(seq 1 $runs); do
  kx_new_player "$work/player.pem"
  kx_sign_run "$work/player.pem" "Soak $i" "$games/run-$i.kxr"
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' "${KX_RUN_HEADERS[@]}" \
    --data-binary @"$games/run-$i.kxr" "${url}api/runs?name=Soak%20$i" >>"$work/posts" &
  [ $((i % 30)) = 0 ] && figures $i
  wait_us=$((begin + i * 1000000 - ${EPOCHREALTIME/./}))
  [ $wait_us -gt 0 ] && sleep "$(awk -v u=$wait_us 'BEGIN{printf "%.3f", u / 1e6}')"
done
# The last answers: every run is answered within a few seconds.
for _ in $(seq 100); do [ "$(wc -l <"$work/posts")" -ge $runs ] && break; sleep 0.1; done
echo "answers: $(cut -d' ' -f1 "$work/posts" | sort | uniq -c | awk '{printf "%s %s  ", $1, $2}')"
echo "answer time: $(awk '{print $2 * 1000}' "$work/posts" | sort -n |
  awk '{v[NR] = $1} END {printf "median %d ms, p99 %d ms, longest %d ms", v[int(NR / 2)], v[int(NR * 0.99)], v[NR]}')"
echo "health: $(curl -s "${url}api/health")"
