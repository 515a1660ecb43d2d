#!/usr/bin/env bash
# Prints the world table server's rows beside their goals: checks of runs,
# the table's rate against the health check's, the table while runs arrive,
# the answer to a run, a day's table, memory with 100,000 runs and start-up,
# the table beside nginx serving the same bytes as a file: plain, with 2,000 slow
# connections held open, and over HTTPS; then tables of 100,000 and
# 1,000,000 runs taking 96 more (a table of a million takes 2 GB of disk in
# /tmp while it is measured). Figures are reported, never judged by a test;
# the Met column only compares.
#   bench/server_perf.sh [build-dir]          (default build/release: SQLite)
#   tests/server/with_postgres.sh bench/server_perf.sh [build-dir]   (PostgreSQL)
# Needs kestrix-server and bench/server_seed, server_runs, record_long, bench_server built,
# autocannon (pinned in bench/server/package-lock.json; npm ci), nginx
# (Debian's nginx-light) and openssl.
set -euo pipefail
cd "$(dirname "$(realpath "$0")")/.."
build=$(realpath "${1:-build/release}")
server="$build/src/server/kestrix-server"
for f in "$server" "$build/bench/server_seed" "$build/bench/server_runs" "$build/bench/record_long" \
         "$build/bench/bench_server"; do
  [ -x "$f" ] || { echo "missing $f: build it first" >&2; exit 2; }
done
source scripts/deps.sh
source tests/lib/sign_run.sh
command -v npm >/dev/null || kx_ensure_packages npm
kx_ensure_packages nginx-light openssl
[ -x bench/server/node_modules/.bin/autocannon ] ||
  (cd bench/server && npm ci --no-audit --no-fund --loglevel=error)
autocannon=bench/server/node_modules/.bin/autocannon
work=$(mktemp -d /tmp/kestrix-server-perf-XXXXXX)
pid=
nginx_pid=
slow_pid=
trap 'for p in $pid $nginx_pid $slow_pid; do kill $p 2>/dev/null; done; wait; rm -rf "$work"' EXIT
url_db=${KESTRIX_TEST_DATABASE:-}
label=$([ -n "$url_db" ] && echo PostgreSQL || echo SQLite)
row() { printf '| %-58s | %-26s | %-20s | %-4s |\n' "$1" "$2" "$3" "$4"; }
judge() { awk -v v="$1" -v g="$2" "BEGIN{print (v $3 g)?\"yes\":\"no\"}"; }

# A fresh, empty table for each measure.
fresh=0
fresh_table() {
  fresh=$((fresh + 1))
  if [ -n "$url_db" ]; then
    PGOPTIONS='-c client_min_messages=warning' psql -q "$url_db" -c 'DROP TABLE IF EXISTS names, replays, runs, kestrix_meta' >/dev/null
    db=(--database "$url_db")
  else
    db=(--data "$work/table$fresh")
  fi
}
# server_pin (set in 5.) holds it to its cores; taskset execs, so $! is
# the server's own id.
server_pin=()
start_server() {
  "${server_pin[@]}" "$server" "${db[@]}" --listen 127.0.0.1:0 "$@" >"$work/out" 2>>"$work/log" &
  pid=$!
  while ! grep -q http "$work/out" 2>/dev/null; do
    kill -0 $pid 2>/dev/null || { cat "$work/log" >&2; exit 1; }
    sleep 0.01
  done
  url=$(grep -o 'https\?://[^ ]*' "$work/out" | head -1)
}
stop_server() { kill $pid; wait $pid 2>/dev/null || true; pid=; }
rss_mb() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' /proc/$pid/status; }
# autocannon's figures: requests a second and p99 latency. load_pin and
# load_opts (set in 5.) put it on cores of its own, with worker threads.
load_pin=()
load_opts=()
# One thread of autocannon parses about 40,000 answers of 14 KB a second:
# with cores to spare it gets four, so that the server is what is measured.
[ "$(nproc)" -ge 4 ] && load_opts=(-w 4)
load() {  # URL SECONDS CONNECTIONS
  "${load_pin[@]}" "$autocannon" "${load_opts[@]}" -j -c "$3" -d "$2" "$1" 2>/dev/null >"$work/ac.json"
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
# Every run is sent as a player sends it: signed, here with openssl.
kx_new_player "$work/player.pem"
kx_sign_run "$work/player.pem" Bench "$work/long.kxr"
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
  code=$(curl -s -o /dev/null -w '%{http_code}' "${KX_RUN_HEADERS[@]}" --data-binary @"$work/long.kxr" \
         "${url}api/runs?name=Bench")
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
# A run's signature, checked before its replay is played (bench_server),
# beside that check of a 3-minute run.
sig_us=$("$build/bench/bench_server" --benchmark_filter=SignatureCheck --benchmark_format=json 2>/dev/null |
         jq '.benchmarks[0].cpu_time / 1000 | floor')
sig_share=$(awk -v s="$sig_us" -v m="$per_cpu_min" 'BEGIN{printf "%.2f", 100 * s * m / 60e6}')
row "A run's signature checked ($sig_us us), against its 3-minute check" "$sig_share %" "< 1 %" \
    "$(judge "$sig_share" 1 '<')"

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
    kx_sign_run "$work/player.pem" "Runner $i" "$build/bench/server-runs/run-$i.kxr"
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' "${KX_RUN_HEADERS[@]}" \
      --data-binary @"$build/bench/server-runs/run-$i.kxr" \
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

# 3b. A daily challenge's table of 10,000 players, against the health check
# as the classic table's above, and the list of days.
fresh_table
if [ -n "$url_db" ]; then seeded=(--database "$url_db"); else seeded=(--data "$work/table$fresh"); fi
"$build/bench/server_seed" "${seeded[@]}" 10000 2027-01-02
start_server --rate-limit 0
load "${url}api/health" 10 32
health=$rps
day_page="${url}api/challenges/2027-01-02/runs?limit=100"
load "$day_page" 10 32
bytes=$(curl -s "$day_page" | wc -c)
share=$(awk -v l="$rps" -v h="$health" 'BEGIN{printf "%d", 100 * l / h}')
row "GET /api/challenges/DAY/runs?limit=100 ($((bytes / 1024)) KB), 32 connections" "$rps req/s, p99 $p99 ms" \
    ">= 60 % of health" "$(judge "$share" 60 '>=')"
load "${url}api/challenges" 10 32
row "GET /api/challenges, 32 connections" "$rps req/s, p99 $p99 ms" "reported" ""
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

# 5. The table beside nginx serving the same bytes as a file, each on the
# same two cores, autocannon (and the slow clients) on the others.
cpus=()
for part in $(taskset -pc $$ | sed 's/.*: //' | tr , ' '); do
  if [[ $part == *-* ]]; then cpus+=($(seq "${part%-*}" "${part#*-}")); else cpus+=("$part"); fi
done
if [ ${#cpus[@]} -ge 3 ]; then
  serve_cpus="${cpus[0]},${cpus[1]}"
  load_cpus=$(IFS=,; echo "${cpus[*]:2}")
  shown=$load_cpus
  [ ${#cpus[@]} -gt 3 ] && [ $((cpus[-1] - cpus[2])) -eq $((${#cpus[@]} - 3)) ] && shown="${cpus[2]}-${cpus[-1]}"
  note="servers on cores $serve_cpus, the load on $shown"
  [ ${#cpus[@]} -lt 4 ] && note="$note (only ${#cpus[@]} cores: one for the load)"
else
  serve_cpus=$(IFS=,; echo "${cpus[*]}")
  load_cpus=$serve_cpus
  note="only ${#cpus[@]} core(s): servers and load share $serve_cpus"
fi
server_pin=(taskset -c "$serve_cpus")
load_pin=(taskset -c "$load_cpus")
# One autocannon thread keeps up with about 40,000 answers of 14 KB a
# second; nginx gives four times that on two cores.
nload=$(( ${#cpus[@]} > 2 ? ${#cpus[@]} - 2 : 1 ))
load_opts=()
[ $nload -ge 2 ] && load_opts=(-w $((nload < 4 ? nload : 4)))
echo
echo "Beside nginx $(nginx -v 2>&1 | sed 's|.*/||'): $note"
row "Measure (the table's answer, 32 connections)" "kestrix-server" "nginx" "Met"
row "---" "---" "---" "---"
ms() { [ "$1" = 0 ] && echo "< 1" || echo "$1"; }
figure() { echo "$rps req/s, p99 $(ms "$p99") ms$([ "$errors" = 0 ] || echo ", $errors errors")"; }
share_of() { awk -v k="$rps" -v n="$1" 'BEGIN{printf "%d", (n > 0) ? 100 * k / n : 0}'; }
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => {
    console.log(s.address().port); s.close(); })'
}

fresh_table
if [ -n "$url_db" ]; then seeded=(--database "$url_db"); else seeded=(--data "$work/table$fresh"); fi
"$build/bench/server_seed" "${seeded[@]}" 10000
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null ||
  { echo "openssl made no certificate" >&2; exit 1; }
chmod 600 "$work/key.pem"
start_server --quiet --rate-limit 0
mkdir -p "$work/www/api" "$work/nginx"
curl -sS --fail "${url}api/runs?limit=100" >"$work/www/api/runs"
ngx_port=$(free_port)
ngx_tls_port=$(free_port)
# Its own configuration, every path in the work folder, so it needs no root
# (as root its workers would be nobody, who cannot read the work folder), set
# as one sets it to serve files: sendfile with tcp_nopush, the file kept open
# (a fifth more answers than without).
cat >"$work/nginx/nginx.conf" <<EOF
$([ "$(id -u)" = 0 ] && echo "user root root;")
worker_processes 2;
worker_rlimit_nofile $(( $(ulimit -Hn) < 8192 ? $(ulimit -Hn) : 8192 ));
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/json;
  sendfile on;
  tcp_nopush on;
  open_file_cache max=16 inactive=60s;
  open_file_cache_valid 60s;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$ngx_port;
    listen 127.0.0.1:$ngx_tls_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
  }
}
EOF
"${server_pin[@]}" nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
ngx="http://127.0.0.1:$ngx_port/"
for _ in $(seq 500); do curl -s -o /dev/null "$ngx" && break; sleep 0.01; done
cmp -s <(curl -s "${ngx}api/runs?limit=100") "$work/www/api/runs" ||
  { echo "nginx does not answer the table's bytes" >&2; cat "$work/nginx/error.log" >&2; exit 1; }
label_bytes="$(( $(wc -c <"$work/www/api/runs") / 1024 )) KB"

# Each measure twice, the two servers in turn, the better of each kept: on a
# busy machine another program's burst then costs one of them no more than
# the other.
plain() { load "${1}api/runs?limit=100" 10 32; held=; }
side_by_side() {  # MEASURE NGINX-URL KESTRIX-URL
  ngx_rps=-1 k_rps=-1
  for _ in 1 2; do
    "$1" "$2"
    [ "$rps" -gt "$ngx_rps" ] && { ngx_rps=$rps ngx_fig=$(figure) ngx_held=$held; }
    "$1" "$3"
    [ "$rps" -gt "$k_rps" ] && { k_rps=$rps k_fig=$(figure) k_held=$held; }
  done
  rps=$k_rps
}
side_by_side plain "$ngx" "$url"
ngx_plain=$ngx_rps
share=$(share_of "$ngx_plain")
row "GET /api/runs?limit=100 ($label_bytes)" "$k_fig" "$ngx_fig" "$(judge "$share" 60 '>=')"
row "  kestrix-server's share of nginx's rate" "$share %" ">= 60 %" "$(judge "$share" 60 '>=')"

# 2,000 connections held open by clients that send a byte every 2 s; the
# clients are bounded in time, and stopped once the load is measured.
slow() {  # BASE-URL
  local hostport=${1#http://}
  hostport=${hostport%/}
  "${load_pin[@]}" node bench/server/slow_clients.mjs "${hostport%:*}" "${hostport#*:}" 2000 60 >"$work/slow" &
  slow_pid=$!
  for _ in $(seq 300); do grep -q '^open' "$work/slow" && break; sleep 0.1; done
  sleep 1
  load "${1}api/runs?limit=100" 10 32
  kill $slow_pid 2>/dev/null || true
  wait $slow_pid || true
  slow_pid=
  held=$(sed -n 's/^held \([0-9-]*\) open, closed by the server \([0-9]*\)/\1 held, \2 closed/p' "$work/slow")
}
side_by_side slow "$ngx" "$url"
share=$(share_of "$ngx_plain")
row "  the same with 2,000 slow connections open" "$k_fig" "$ngx_fig" "$(judge "$share" 50 '>=')"
row "  those connections, fewest-mean held open" "$k_held" "$ngx_held" ""
row "  kestrix-server's share of nginx's unloaded rate" "$share %" ">= 50 %" "$(judge "$share" 50 '>=')"
stop_server

# HTTPS on one self-signed certificate (autocannon does not verify it).
if "$server" --help 2>&1 | grep -q -- --tls-cert; then
  start_server --quiet --rate-limit 0 --tls-cert "$work/cert.pem" --tls-key "$work/key.pem"
  side_by_side plain "https://127.0.0.1:$ngx_tls_port/" "$url"
  share=$(share_of "$ngx_rps")
  row "The same over HTTPS (TLS 1.3, P-256 certificate)" "$k_fig" "$ngx_fig" "$(judge "$share" 50 '>=')"
  row "  kestrix-server's share of nginx's HTTPS rate" "$share %" ">= 50 %" "$(judge "$share" 50 '>=')"
  stop_server
else
  row "The same over HTTPS" "no --tls-cert in this build" "" ""
fi
kill $nginx_pid 2>/dev/null || true
wait $nginx_pid || true
nginx_pid=

# 6. Tables of 100,000 and 1,000,000 runs, the server on the same two cores:
# its start, its memory, and 96 finished games arriving 8 at a time, 48 with
# nothing else asked, then 48 while autocannon reads the first page and a
# deep one. A run's processor time is the server's over the first 48, beside
# what the same runs cost an empty table: their checks, signatures and
# commits, and a ranking of nothing.
echo
echo "Large tables, $label: the server on cores $serve_cpus, the load on the others"
row "Measure" "Figure" "Goal" "Met"
row "---" "---" "---" "---"
runs_dir="$build/bench/server-runs"
mkdir -p "$runs_dir"
[ -f "$runs_dir/run-96.kxr" ] || "$build/bench/server_runs" "$runs_dir" 96
for i in $(seq 96); do
  kx_sign_run "$work/player.pem" "Big $i" "$runs_dir/run-$i.kxr"
  printf '%s\n' "${KX_RUN_HEADERS[1]}" "${KX_RUN_HEADERS[3]}" >"$work/sig-$i"
done
send_runs() {  # FIRST LAST: those runs sent at once, their answers' codes in $work/big-posts
  local senders=()
  for i in $(seq "$1" "$2"); do
    curl -s -o /dev/null -w '%{http_code}\n' -H @"$work/sig-$i" --data-binary @"$runs_dir/run-$i.kxr" \
      "${url}api/runs?name=Big%20$i" >>"$work/big-posts" &
    senders+=($!)
  done
  wait "${senders[@]}"
}
# The server's processor time for runs FIRST..LAST sent 8 at a time, in ms a run.
run_cost() {
  local c0 c1 b
  c0=$(cpu_ticks)
  for ((b = $1; b <= $2; b += 8)); do send_runs $b $((b + 7)); done
  c1=$(cpu_ticks)
  awk -v t=$((c1 - c0)) -v hz="$tick" -v n=$(($2 - $1 + 1)) 'BEGIN{printf "%.1f", t * 1000 / hz / n}'
}
taken() { grep -c '^201$' "$work/big-posts" || true; }
commas() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }
load_to() {  # FILE URL SECONDS CONNECTIONS
  "${load_pin[@]}" "$autocannon" -j -c "$4" -d "$3" "$2" 2>/dev/null >"$1"
}
fresh_table
: >"$work/big-posts"
start_server --quiet --rate-limit 0
empty_cost=$(run_cost 1 48)
stop_server
row "Empty table: a run's processor time ($(taken) of 48 taken)" "$empty_cost ms" "reported" ""
for size in 100000 1000000; do
  shown=$(commas $size)
  deep=$((size * 9 / 10))
  fresh_table
  if [ -n "$url_db" ]; then seeded=(--database "$url_db"); else seeded=(--data "$work/table$fresh"); fi
  "$build/bench/server_seed" "${seeded[@]}" $size
  t0=${EPOCHREALTIME/./}
  start_server --quiet --rate-limit 0
  t1=${EPOCHREALTIME/./}
  start_ms=$(( (t1 - t0) / 1000 ))
  start_goal=$([ $size = 100000 ] && echo 200 || echo 2000)
  mem_goal=$([ $size = 100000 ] && echo 64 || echo 256)
  curl -s -o /dev/null "${url}api/runs?limit=100"
  row "$shown runs: start-up to listening" "$start_ms ms" "<= $start_goal ms" "$(judge $start_ms $start_goal '<=')"
  row "  memory at start" "$(rss_mb) MB" "reported" ""
  : >"$work/big-posts"
  cost=$(run_cost 1 48)
  beyond=$(awk -v a="$cost" -v b="$empty_cost" 'BEGIN{printf "%.1f", a - b}')
  row "  a run's processor time, 8 at a time ($(taken) of 48 taken)" "$cost ms" "reported" ""
  row "  beyond what the same runs cost an empty table" "$beyond ms" "<= 2 ms" "$(judge "$beyond" 2 '<=')"
  # 48 more, a batch every second or so, while 16 connections read the first
  # page and 16 the deep one.
  (for ((b = 49; b <= 96; b += 8)); do send_runs $b $((b + 7)); sleep 0.8; done) &
  poster=$!
  load_to "$work/first.json" "${url}api/runs?limit=100" 10 16 &
  first_pid=$!
  load_to "$work/deep.json" "${url}api/runs?limit=100&offset=$deep" 10 16
  wait $first_pid $poster
  p99_first=$(jq '.latency.p99' "$work/first.json")
  p99_deep=$(jq '.latency.p99' "$work/deep.json")
  row "  p99 of reads while 48 more arrive: page 1, offset $(commas $deep)" \
      "p99 $(ms "$p99_first") ms, $(ms "$p99_deep") ms" "<= 5 ms" \
      "$(awk -v a="$p99_first" -v b="$p99_deep" 'BEGIN{print (a <= 5 && b <= 5) ? "yes" : "no"}')"
  row "  those reads a second: page 1, the deep one" \
      "$(jq '.requests.average | floor' "$work/first.json"), $(jq '.requests.average | floor' "$work/deep.json")" \
      "reported" ""
  mem=$(rss_mb)
  row "  memory after the 96 runs ($(taken) taken)" "$mem MB" "<= $mem_goal MB" "$(judge "$mem" $mem_goal '<=')"
  # Each twice in turn, the better kept, as beside nginx.
  first_rps=-1 deep_rps=-1
  for _ in 1 2; do
    load "${url}api/runs?limit=100" 5 32
    [ "$rps" -gt "$first_rps" ] && { first_rps=$rps first_p99=$p99; }
    load "${url}api/runs?limit=100&offset=$deep" 5 32
    [ "$rps" -gt "$deep_rps" ] && { deep_rps=$rps deep_p99=$p99; }
  done
  row "  the deep page, then page 1, 32 connections" \
      "$deep_rps, $first_rps req/s; p99 $(ms "$deep_p99"), $(ms "$first_p99") ms" ">= 80 % of page 1's" \
      "$(judge "$((100 * deep_rps / (first_rps > 0 ? first_rps : 1)))" 80 '>=')"
  stop_server
done
# The ranking's own share, by bench_server in one process: a run beating its
# player's best in a table of a million, published and the last version
# reclaimed; a page of 100 made afresh at the top and 900,000 down.
"$build/bench/bench_server" --benchmark_filter='RankingARun/1000000|PageAt' --benchmark_format=json \
  2>/dev/null >"$work/bench.json"
bench_us() { jq --arg n "$1" '.benchmarks[] | select(.name == $n) | .cpu_time * 100 | floor / 100' "$work/bench.json"; }
ranking_us=$(bench_us BM_RankingARun/1000000)
page_top=$(bench_us BM_PageAt/0)
page_deep=$(bench_us BM_PageAt/900000)
row "The ranking's share of a run, 1,000,000 players (bench_server)" "$ranking_us us" "<= 2 ms" \
    "$(judge "$ranking_us" 2000 '<=')"
row "A page of 100 made afresh: offset 900,000, page 1" "$page_deep us, $page_top us" "<= 110 % of page 1's" \
    "$(awk -v d="$page_deep" -v t="$page_top" 'BEGIN{print (d <= 1.1 * t) ? "yes" : "no"}')"
echo "(load average $(cut -d' ' -f1-3 /proc/loadavg))"
