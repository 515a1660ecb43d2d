#!/usr/bin/env bash
# Prints the world table server's rows beside their goals: checks of runs,
# the table's rate against the health check's, the table while runs arrive,
# the answer to a run, memory with 100,000 runs and start-up. Figures are
# reported, never judged by a test; the Met column only compares.
#   bench/server_perf.sh [build-dir]          (default build/release: SQLite)
#   tests/server/with_postgres.sh bench/server_perf.sh [build-dir]   (PostgreSQL)
# Needs kestrix-server and bench/server_seed, server_runs, record_long built,
# and autocannon (pinned in bench/server/package-lock.json; npm ci).
set -euo pipefail
cd "$(dirname "$(realpath "$0")")/.."
build=$(realpath "${1:-build/release}")
server="$build/src/server/kestrix-server"
for f in "$server" "$build/bench/server_seed" "$build/bench/server_runs" "$build/bench/record_long"; do
  [ -x "$f" ] || { echo "missing $f: build it first" >&2; exit 2; }
done
source scripts/deps.sh
command -v npm >/dev/null || kx_ensure_packages npm
[ -x bench/server/node_modules/.bin/autocannon ] ||
  (cd bench/server && npm ci --no-audit --no-fund --loglevel=error)
autocannon=bench/server/node_modules/.bin/autocannon
work=$(mktemp -d /tmp/kestrix-server-perf-XXXXXX)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
url_db=${KESTRIX_TEST_DATABASE:-}
label=$([ -n "$url_db" ] && echo PostgreSQL || echo SQLite)
row() { printf '| %-58s | %-26s | %-20s | %-4s |\n' "$1" "$2" "$3" "$4"; }
judge() { awk -v v="$1" -v g="$2" "BEGIN{print (v $3 g)?\"yes\":\"no\"}"; }

# A fresh, empty table for each measure.
fresh=0
fresh_table() {
  fresh=$((fresh + 1))
  if [ -n "$url_db" ]; then
    PGOPTIONS='-c client_min_messages=warning' psql -q "$url_db" -c 'DROP TABLE IF EXISTS replays, runs, kestrix_meta' >/dev/null
    db=(--database "$url_db")
  else
    db=(--data "$work/table$fresh")
  fi
}
start_server() {
  "$server" "${db[@]}" --listen 127.0.0.1:0 "$@" >"$work/out" 2>>"$work/log" &
  pid=$!
  while ! grep -q http "$work/out" 2>/dev/null; do
    kill -0 $pid 2>/dev/null || { cat "$work/log" >&2; exit 1; }
    sleep 0.01
  done
  url=$(grep -o 'http://[^ ]*' "$work/out")
}
stop_server() { kill $pid; wait $pid 2>/dev/null || true; pid=; }
rss_mb() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' /proc/$pid/status; }
# autocannon's figures: requests a second and p99 latency.
load() {  # URL SECONDS CONNECTIONS
  "$autocannon" -j -c "$3" -d "$2" "$1" 2>/dev/null >"$work/ac.json"
  rps=$(jq '.requests.average | floor' "$work/ac.json")
  p99=$(jq '.latency.p99' "$work/ac.json")
  errors=$(jq '.errors + .non2xx' "$work/ac.json")
}

echo "World table server, $label, $(nproc) cores"
row "Measure" "Figure" "Goal" "Met"
row "---" "---" "---" "---"

# 1. Checks: one thread plays a game of three minutes or more again and
# again (bench/record_long: it ends by New Game, so each one is played to
# its end and then refused), scaled to three minutes.
"$build/bench/record_long" "$work/long.kxr" 2>/dev/null
frames=$("$build/src/replay/replay_verify" "$work/long.kxr" | sed -n 's/^frames //p')
fresh_table
start_server --quiet --rate-limit 0 --check-threads 1
checks=20
# The server's own processor time too: on a busy machine the wall clock
# counts other programs' turns.
cpu_ticks() { awk '{print $14 + $15}' /proc/$pid/stat; }
tick=$(getconf CLK_TCK)
c0=$(cpu_ticks)
t0=${EPOCHREALTIME/./}
for _ in $(seq $checks); do
  code=$(curl -s -o /dev/null -w '%{http_code}' --data-binary @"$work/long.kxr" "${url}api/runs?name=Bench")
  [ "$code" = 422 ] || { echo "a check answered $code" >&2; exit 1; }
done
t1=${EPOCHREALTIME/./}
c1=$(cpu_ticks)
per_min=$(awk -v n=$checks -v us=$((t1 - t0)) -v f="$frames" 'BEGIN{printf "%d", n * 60e6 / us * f / 16364}')
per_cpu_min=$(awk -v n=$checks -v t=$((c1 - c0)) -v hz="$tick" -v f="$frames" \
              'BEGIN{printf "%d", n * 60 * hz / (t > 0 ? t : 1) * f / 16364}')
stop_server
row "Checks of 3-minute runs, one check thread (wall clock)" "$per_min a minute" ">= 600 a minute" "$(judge "$per_min" 600 '>=')"
row "  the same, by the server's processor time" "$per_cpu_min a minute" ">= 600 a minute" "$(judge "$per_cpu_min" 600 '>=')"

# 2. The table of 10,000 names against the health check, 32 connections.
fresh_table
if [ -n "$url_db" ]; then seeded=(--database "$url_db"); else seeded=(--data "$work/table$fresh"); fi
"$build/bench/server_seed" "${seeded[@]}" 10000
start_server --rate-limit 0
load "${url}api/health" 10 32
health=$rps
load "${url}api/runs?limit=100" 10 32
list=$rps
bytes=$(curl -s "${url}api/runs?limit=100" | wc -c)
share=$(awk -v l="$list" -v h="$health" 'BEGIN{printf "%d", 100 * l / h}')
row "GET /api/health, 32 connections" "$health req/s" "reported" ""
row "GET /api/runs?limit=100 ($((bytes / 1024)) KB), 32 connections" "$list req/s, p99 $p99 ms" ">= 60 % of health" \
    "$(judge "$share" 60 '>=')"
row "  its share of the health check's rate" "$share %" ">= 60 %" "$(judge "$share" 60 '>=')"

# 3. The table while finished games arrive at 5 a second, each answer timed.
mkdir -p "$build/bench/server-runs"
[ -f "$build/bench/server-runs/run-60.kxr" ] || "$build/bench/server_runs" "$build/bench/server-runs" 60
(
  for i in $(seq 1 50); do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --data-binary @"$build/bench/server-runs/run-$i.kxr" \
      "${url}api/runs?name=Runner%20$i" >>"$work/posts" &
    sleep 0.2
  done
  wait
) &
poster=$!
load "${url}api/runs?limit=100" 10 32
wait $poster
accepted=$(grep -c '^20[01] ' "$work/posts" || true)
turned=$(awk '$1 !~ /^20[01]$/ {n[$1]++} END {for (c in n) printf " %d x %s", n[c], c}' "$work/posts")
post_p99=$(awk '{print $2 * 1000}' "$work/posts" | sort -n | awk '{v[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%d", v[i]}')
row "GET /api/runs?limit=100 while runs arrive (5/s)" "$rps req/s, p99 $p99 ms" ">= 10,000, p99 <= 25 ms" \
    "$(awk -v r="$rps" -v p="$p99" 'BEGIN{print (r>=10000 && p<=25)?"yes":"no"}')"
row "A run's answer at 5 runs a second ($accepted taken$turned)" "p99 $post_p99 ms" "<= 1000 ms" "$(judge "$post_p99" 1000 '<=')"
row "Memory after that, 10,000 names" "$(rss_mb) MB" "reported" ""
stop_server

# 4. Memory and start-up with 100,000 runs.
fresh_table
if [ -n "$url_db" ]; then seeded=(--database "$url_db"); else seeded=(--data "$work/table$fresh"); fi
"$build/bench/server_seed" "${seeded[@]}" 100000
t0=${EPOCHREALTIME/./}
start_server --quiet
t1=${EPOCHREALTIME/./}
start_cpu_ms=$(awk -v hz="$(getconf CLK_TCK)" '{printf "%d", ($14 + $15) * 1000 / hz}' /proc/$pid/stat)
curl -s -o /dev/null "${url}api/runs?limit=100"
mem=$(rss_mb)
row "Memory, 100,000 runs stored" "$mem MB" "<= 64 MB" "$(judge "$mem" 64 '<=')"
row "Start-up to listening, 100,000 runs (table loaded)" "$(( (t1 - t0) / 1000 )) ms" "<= 200 ms" "$(judge $(( (t1 - t0) / 1000 )) 200 '<=')"
row "  the same, by the server's processor time" "$start_cpu_ms ms" "<= 200 ms" "$(judge "$start_cpu_ms" 200 '<=')"
stop_server
fresh_table
t0=${EPOCHREALTIME/./}
start_server --quiet
t1=${EPOCHREALTIME/./}
row "Start-up to listening, empty table" "$(( (t1 - t0) / 1000 )) ms" "<= 200 ms" "$(judge $(( (t1 - t0) / 1000 )) 200 '<=')"
stop_server
echo "(load average $(cut -d' ' -f1-3 /proc/loadavg))"
