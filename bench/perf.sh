#!/usr/bin/env bash
# Prints the table of the frame's costs beside their goals. Timing figures
# are reported, never judged; the counts (instructions, allocations) fail the
# script when a goal is missed.
#   bench/perf.sh [build-dir]     (default build/release; ./test.sh builds it,
#                                  build/wasm for the wasm32 row and
#                                  build/web with tests/web's puppeteer-core
#                                  for the browser's rows)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../tests/lib/xvfb.sh"
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
bench="$build/bench/bench_frame"
driver="$build/bench/frame_driver"
game="$build/src/app/kestrix"
floor="$build/bench/startup_floor"
for f in "$bench" "$driver" "$game" "$floor"; do [ -x "$f" ] || { echo "missing $f: build the release preset first" >&2; exit 2; }; done
budget_ns=11000000
status=0
row() { printf '| %-44s | %-22s | %-18s | %-4s |\n' "$1" "$2" "$3" "$4"; }

# 1. Time of a frame, median of repetitions.
csv=$("$bench" --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
      --benchmark_format=csv 2>/dev/null)
median() { awk -F, -v n="\"$1_median\"" '$1==n {print $3}' <<<"$csv"; }
frame_ns=$(median BM_WholeFrame)
pct=$(awk -v t="$frame_ns" -v b="$budget_ns" 'BEGIN {printf "%.2f", 100*t/b}')

# 2. Instructions a frame: two runs under callgrind, the difference.
instr() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$driver" "$1" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
if command -v valgrind >/dev/null; then
  i1=$(instr 200); i2=$(instr 1200)
  per_frame=$(( (i2 - i1) / 1000 ))
else
  per_frame=""
fi

# 3. Allocations and memory over 10,000 steady frames, headless.
read -r _ allocs before after _ < <("$driver" 10000 | tr ' ' '\n' | cut -d= -f2 | paste -sd' ')
qt_allocs=$("$driver" 1000 --qt 2>/dev/null | sed -n 's/.*allocations=\([0-9]*\).*/\1/p')

# 4. Start-up and the pace of the real game under Xvfb.
work=$(mktemp -d)
# The game's settings stay the run's, never the player's; nothing is heard.
export XDG_CONFIG_HOME="$work/config" SDL_AUDIODRIVER=dummy
trap 'kill ${gpid:-} ${xpid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
# A desktop's X server runs for the whole session. Left to itself, Xvfb starts
# a new server generation whenever its last client leaves, that is between
# any two launches here, and the next client's first frame then waits 3 to
# 10 ms for the server to fault its memory in afresh: a cost no player's
# display has.
start_xvfb "$work" -noreset
xpid=$xvfb_pid
printf '............\r\n0\r\n%.0s' 1 2 3 4 5 6 7 8 9 10 >"$work/hiscore.txt"
# Start-up varies from run to run with what the machine and the X server are
# doing: the figure is the median of several start-ups. Each game launch is
# paired with one of a bare Qt window of the same shape (bench/startup_floor),
# so that what the game itself adds is measured against the same moment's
# machine.
runs=${KESTRIX_STARTUPS:-9}
median_of() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# Sets total_ms (from the exec to the first frame) and since_ms (from the
# program's statics to it).
launch_once() {
  rm -f "$work/trace.log"
  # Timed from the exec itself: the shell's fork before it is the launcher's.
  (cd "$work" && echo "${EPOCHREALTIME/./}" >launch && KESTRIX_TRACE=1 exec "$1" 2>trace.log) &
  gpid=$!
  sleep 1  # not polled: a poller would take CPU from the start-up it measures
  kill $gpid; wait $gpid 2>/dev/null || true
  # As a player's would, each launch starts on a quiet machine: straight
  # after a killed program, the kernel and the X server are still tearing it
  # down, which adds some 15 ms to the next start-up.
  sleep 1
  local first
  first=$(sed -n 's/^first-frame-epoch-ms=//p' "$work/trace.log" | head -n1)
  [ -n "$first" ] || { cat "$work/trace.log" >&2; echo "FAIL: no first frame from $1" >&2; exit 2; }
  total_ms=$(( first - $(cat "$work/launch") / 1000 ))
  since_ms=$(sed -n 's/^first-frame-since-start-ms=//p' "$work/trace.log" | head -n1)
}
# Not counted: the server's first clients are the ones that fault its memory in.
for _ in 1 2; do
  launch_once "$game"
  launch_once "$floor"
done
: >"$work/startups"
for _ in $(seq "$runs"); do
  launch_once "$game"
  game_ms=$total_ms game_since_ms=$since_ms
  launch_once "$floor"
  echo "$game_ms $game_since_ms $total_ms $(( game_ms - total_ms ))" >>"$work/startups"
done
column_median() { cut -d' ' -f"$1" "$work/startups" | median_of; }
startup=$(column_median 1)
since_start=$(column_median 2)
floor_startup=$(column_median 3)
game_share=$(column_median 4)
startup_range="$(cut -d' ' -f1 "$work/startups" | sort -n | sed -n '1p;$p' | paste -sd-)"

# The pace and the memory of one game left running for eight seconds.
(cd "$work" && KESTRIX_TRACE=1 exec "$game" 2>trace.log) &
gpid=$!
sleep 8
peak_kb=$(awk '/VmHWM/ {print $2}' /proc/$gpid/status 2>/dev/null || { cat "$work/trace.log" >&2; echo 0; })
kill $gpid; wait $gpid 2>/dev/null || true
fps=$(sed -n 's/^presented-per-second=//p' "$work/trace.log" | tail -n +2 | sort -n | uniq -c | sort -rn | head -n1 | awk '{print $2}')
# The cadence: microseconds between the frames' arrivals at the window (their
# starts, plus a frame's work), the first second left out.
sed -n 's/^frame-gaps-us=//p' "$work/trace.log" | tail -n +2 | tr ',' '\n' | sed '/^$/d' | sort -n >"$work/gaps"
gap_at() { awk -v q="$1" '{v[NR] = $1} END {i = int(NR * q + 0.999); if (i < 1) i = 1; printf "%.2f", v[i] / 1000}' "$work/gaps"; }
gap_median=$(gap_at 0.5)
gap_p99=$(gap_at 0.99)

# 5. The processor share of the game's process (user + system time over wall
# time) in each state a player leaves it in, the car idle: playing, paused,
# with the Hi Scores dialog open, and after game over.
clk_tck=$(getconf CLK_TCK)
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
cpu_share() {
  local t0 t1 w0 w1
  t0=$(cpu_ticks "$gpid"); w0=${EPOCHREALTIME/./}
  sleep "$1"
  t1=$(cpu_ticks "$gpid"); w1=${EPOCHREALTIME/./}
  awk -v t="$((t1 - t0))" -v hz="$clk_tck" -v us="$((w1 - w0))" 'BEGIN {printf "%.1f", 100 * t / hz / (us / 1e6)}'
}
tap() { xdotool keydown "$1"; sleep 0.1; xdotool keyup "$1"; }
# The game started in the scratch folder, its trace in $work/LOG, given the
# focus once its window (titled TITLE) shows; its pid in gpid.
start_game() {  # LOG TITLE [ARGS...]
  local log=$1 title=$2
  shift 2
  (cd "$work" && KESTRIX_TRACE=1 exec "$game" "$@" 2>"$log") &
  gpid=$!
  xdotool windowfocus "$(timeout 30 xdotool search --sync --name "$title" | head -n1)"
}
stop_game() { kill $gpid; wait $gpid 2>/dev/null || true; }
start_game cpu.log '^Kestrix$'
sleep 1
cpu_playing=$(cpu_share 6)
tap p
sleep 0.5
cpu_paused=$(cpu_share 3)
tap Return
sleep 0.3
xdotool key alt+o; sleep 0.3; xdotool key Up; sleep 0.1; xdotool key Return
dialog=$(timeout 30 xdotool search --sync --name '^HI SCORES$' | head -n1)
sleep 0.5
cpu_dialog=$(cpu_share 3)
xdotool windowfocus "$dialog"; sleep 0.2; xdotool key space  # Close has the focus
for _ in $(seq 3000); do grep -q '^window-text=GAME OVER' "$work/cpu.log" && break; sleep 0.02; done
sleep 1.5
cpu_over=$(cpu_share 3)
stop_game
# A game with the car driving in circles (Up and Left held), inside its
# first ten seconds; and a replay watched at 1x, the longest game of the
# corpus, from its second second: a recorded game drives, so the two rows
# stand side by side.
start_game drive.log '^Kestrix$'
xdotool keydown Up keydown Left
sleep 1
cpu_driving=$(cpu_share 6)
xdotool keyup Left keyup Up
stop_game
# The same driving in the day's challenge beside a ghost, the corpus's run of
# that day, from the race's second second.
start_game ghost.log '^Kestrix$' --challenge 2025-03-14 --ghost "$(realpath tests/replays/race-2025-03-14.kxr)"
xdotool keydown Up keydown Left
sleep 1
cpu_racing=$(cpu_share 6)
xdotool keyup Left keyup Up
stop_game
longest=$(for f in tests/replays/*.kxr; do echo "$(od -An -tu4 -j16 -N4 "$f" | tr -d ' ') $f"; done |
          sort -n | tail -n1 | cut -d' ' -f2 | xargs realpath)
start_game watch.log '^Kestrix - Replay' --watch "$longest"
sleep 1
cpu_watching=$(cpu_share 6)
stop_game
share_row() {
  row "$1" "$2 % of a core" "<= $3 %" "$(awk -v v="$2" -v g="$3" 'BEGIN{print (v<=g)?"yes":"no"}')"
}

# The heap in the whole desktop process while it plays, Qt and the pads'
# thread included: games of 4 and 12 seconds under heaptrack, and the
# difference of their allocations over the difference of their frames, so
# that start-up's allocations cancel out.
heap_run() {
  rm -f "$work/heap.zst"
  (cd "$work" && KESTRIX_TRACE=1 exec heaptrack -o "$work/heap" "$game" >/dev/null 2>heap.log) &
  local hpid=$! c
  xdotool windowfocus "$(timeout 60 xdotool search --sync --name '^Kestrix$' | head -n1)"
  # Timed from the first whole second of play, so that both games hold all
  # of the start-up however slowly it went.
  for _ in $(seq 600); do grep -q '^presented-per-second=' "$work/heap.log" && break; sleep 0.1; done
  sleep "$1"
  for c in $(pgrep -P $hpid); do [ "$(cat "/proc/$c/comm")" != kestrix ] || kill "$c"; done
  wait $hpid 2>/dev/null || true
  heap_frames=$(sed -n 's/^presented-per-second=//p' "$work/heap.log" | awk '{s += $1} END {print s + 0}')
  heap_calls=$(heaptrack_print "$work/heap.zst" 2>/dev/null |
    sed -n 's/^calls to allocation functions: \([0-9]*\).*/\1/p')
}
heap_per_frame=""
if command -v heaptrack >/dev/null; then
  heap_run 4; frames_short=$heap_frames calls_short=$heap_calls
  heap_run 12
  heap_per_frame=$(awk -v c="$((heap_calls - calls_short))" -v f="$((heap_frames - frames_short))" \
    'BEGIN {printf "%.2f", (f > 0) ? c / f : -1}')
fi

# 6. The frame with the software extended type of other processors, beside the
# x87's: the replay's scripted game (controls, world, HUD, clear), timed.
frame_us() { "$@" 20000 --time 2>/dev/null | sed -n 's/^frame-us=//p'; }
native_us=$(frame_us "$build/tests/replay")
soft_us=$([ -x "$build/tests/replay_soft" ] && frame_us "$build/tests/replay_soft" || echo "")
wasm_js=$(realpath build/wasm/tests/replay.js 2>/dev/null || true)
wasm_us=$([ -f "$wasm_js" ] && (cd "$(dirname "$wasm_js")" &&
  NODE_PATH=/usr/share/nodejs frame_us node --no-experimental-fetch replay.js) || echo "")

# 7. Replays: what recording adds to a frame, the corpus's size a minute of
# play (by the counter's seconds each replay holds), and --verify of a game
# of three minutes or more (bench/record_long), scaled to three minutes.
record_ns=$(median BM_RecordFrame)
record_pct=$(awk -v t="$record_ns" -v b="$budget_ns" 'BEGIN {printf "%.3f", 100*t/b}')
per_minute() {  # the largest of the corpus, raw or through gzip -9
  for f in tests/replays/*.kxr; do
    local seconds bytes
    seconds=$(od -An -tu4 -j16 -N4 "$f" | tr -d ' ')
    bytes=$(if [ "$1" = gzip ]; then gzip -9c "$f" | wc -c; else wc -c <"$f"; fi)
    echo $(( bytes * 60 / seconds ))
  done | sort -n | tail -n1
}
size_raw=$(per_minute raw)
size_gz=$(per_minute gzip)
"$build/bench/record_long" "$work/long.kxr" 2>/dev/null
long_frames=$(od -An -tu4 -j12 -N4 "$work/long.kxr" | tr -d ' ')
verify_start=${EPOCHREALTIME/./}
"$game" --verify "$work/long.kxr" >/dev/null || status=1
verify_us=$(( ${EPOCHREALTIME/./} - verify_start ))
verify_s=$(awk -v us="$verify_us" -v f="$long_frames" 'BEGIN {printf "%.2f", us / 1e6 * 16364 / f}')
# A watched replay's jump of 10 seconds back or on, from the end of a
# 3-minute game, to the frame it shows (bench_replay, the thread's time).
jump_csv=$("$build/bench/bench_replay" --benchmark_filter=Jump --benchmark_repetitions=5 \
           --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null)
jump_ms() { awk -F, -v n="\"BM_Jump$1_median\"" '$1==n {printf "%.1f", $3}' <<<"$jump_csv"; }
jump_back=$(jump_ms Back10sIn3Minutes/manual_time)
jump_on=$(jump_ms On10sIn3Minutes/manual_time)

echo "| Goal                                         | Measured               | Goal               | Met  |"
echo "|----------------------------------------------|------------------------|--------------------|------|"
row "Whole frame, headless (median)" "$(awk -v t="$frame_ns" 'BEGIN{printf "%.1f us", t/1000}')" "<= 440 us" \
    "$(awk -v t="$frame_ns" 'BEGIN{print (t<=440000)?"yes":"no"}')"
row "Share of the 11 ms frame" "$pct %" "<= 4 %" "$(awk -v p="$pct" 'BEGIN{print (p<=4)?"yes":"no"}')"
for stage in Update Geometry Lines Hud PresentConversion Clear; do
  row "  stage: $stage (median)" "$(awk -v t="$(median BM_$stage)" 'BEGIN{printf "%.1f us", t/1000}')" "" ""
done
# A ghost's game is played through once when it is chosen; in the race a
# frame only places and draws its car.
ghost_pct=$(awk -v g="$(median BM_GhostFrame)" -v c="$frame_ns" 'BEGIN {printf "%.1f", 100*g/c}')
row "Challenge frame with a ghost, of a classic" "$ghost_pct %" "<= 115 %" \
    "$(awk -v p="$ghost_pct" 'BEGIN{print (p<=115)?"yes":"no"}')"
row "  choosing a ghost: its 17 s run played once" "$(awk -v t="$(median BM_ReadGhost)" 'BEGIN{printf "%.1f ms", t}')" "reported" ""
if [ -n "$per_frame" ]; then
  met=yes; [ "$per_frame" -le 2500000 ] || { met=no; status=1; }
  row "Instructions a frame (callgrind)" "$per_frame" "<= 2,500,000" "$met"
else
  row "Instructions a frame (callgrind)" "valgrind missing" "<= 2,500,000" "?"
  status=1
fi
met=yes; [ "$allocs" -eq 0 ] || { met=no; status=1; }
row "Heap allocations, game code, 10,000 frames" "$allocs" "0" "$met"
met=yes; [ "$qt_allocs" -eq 0 ] || { met=no; status=1; }
row "  with the desktop's conversion, 1,000 frames" "$qt_allocs" "0" "$met"
row "  the whole desktop game playing, per frame" "${heap_per_frame:-heaptrack missing}" "reported" ""
row "Resident growth over 10,000 frames" "$(( after - before )) KB" "0" "$([ "$after" -eq "$before" ] && echo yes || echo no)"
row "Start-up to first frame shown (Xvfb, median)" "$startup ms ($startup_range)" "<= 100 ms" "$([ "$startup" -le 100 ] && echo yes || echo no)"
row "  of which loading the program and Qt" "$(( startup - since_start )) ms" "" ""
row "  a bare Qt window of the same shape" "$floor_startup ms" "reported" ""
row "  the game minus that window (paired)" "$game_share ms" "reported" ""
row "Peak resident memory of the game" "$(( peak_kb / 1024 )) MB" "<= 40 MB" "$([ "$peak_kb" -le 40960 ] && echo yes || echo no)"
row "Frames shown each second (idle game)" "${fps:-?}" "90 or 91" "$(case "$fps" in 90|91) echo yes;; *) echo no;; esac)"
row "Time between frame starts (median)" "$gap_median ms" "11 ms" \
    "$(awk -v g="$gap_median" 'BEGIN{print (g>=10.5 && g<=11.5)?"yes":"no"}')"
row "Time between frame starts (99th percentile)" "$gap_p99 ms" "<= 12 ms" \
    "$(awk -v g="$gap_p99" 'BEGIN{print (g<=12)?"yes":"no"}')"
row "Replayed frame, x86-64, x87 long double" "${native_us:-?} us" "reported" ""
row "  the same, software extended type, x86-64" "${soft_us:-not built} us" "reported" ""
row "  the same, wasm32 in node" "${wasm_us:-not built} us" "<= 1000 us" \
    "$(awk -v t="${wasm_us:-99999}" 'BEGIN{print (t<=1000)?"yes":"no"}')"
row "Recording, share of the 11 ms frame" "$record_pct %" "<= 1 %" \
    "$(awk -v p="$record_pct" 'BEGIN{print (p<=1)?"yes":"no"}')"
row "Replay size a minute of play (corpus, max)" "$size_raw B" "<= 4096 B" "$([ "$size_raw" -le 4096 ] && echo yes || echo no)"
row "  the same, gzipped" "$size_gz B" "<= 4096 B" "$([ "$size_gz" -le 4096 ] && echo yes || echo no)"
row "--verify of a 3-minute game" "$verify_s s" "<= 1 s" "$(awk -v t="$verify_s" 'BEGIN{print (t<=1)?"yes":"no"}')"
row "Watching: 10 s back in a 3-minute game" "${jump_back:-?} ms" "<= 100 ms" \
    "$(awk -v t="${jump_back:-999}" 'BEGIN{print (t<=100)?"yes":"no"}')"
row "  10 s on" "${jump_on:-?} ms" "<= 100 ms" "$(awk -v t="${jump_on:-999}" 'BEGIN{print (t<=100)?"yes":"no"}')"
sound_ms=$(awk -v t="$(median BM_SoundBank)" 'BEGIN{printf "%.2f", t}')
row "Sound effects made at start" "$sound_ms ms" "<= 10 ms" "$(awk -v t="$sound_ms" 'BEGIN{print (t<=10)?"yes":"no"}')"
sound_pct=$(awk -v t="$(median BM_SoundSecond)" 'BEGIN{printf "%.3f", 100*t/1e9}')
row "Sound mixing, every effect playing" "$sound_pct % of a core" "<= 0.5 %" \
    "$(awk -v p="$sound_pct" 'BEGIN{print (p<=0.5)?"yes":"no"}')"
share_row "Processor share: playing, car idle" "$cpu_playing" 3
row "Processor share: playing, car driving" "$cpu_driving % of a core" "reported" ""
row "Processor share: racing a ghost, car driving" "$cpu_racing % of a core" "driving + 1" \
    "$(awk -v v="$cpu_racing" -v d="$cpu_driving" 'BEGIN{print (v<=d+1)?"yes":"no"}')"
row "Processor share: watching a replay, 1x" "$cpu_watching % of a core" "as driving" ""
share_row "Processor share: paused" "$cpu_paused" 1
share_row "Processor share: Hi Scores open" "$cpu_dialog" 1
share_row "Processor share: after game over" "$cpu_over" 1

# 9. The browser's game in headless chromium, served compressed from 127.0.0.1.
if [ -f build/web/site/kestrix.wasm ] && [ -d tests/web/node_modules/puppeteer-core ]; then
  node scripts/serve.mjs build/web/site 0 > "$work/serve" &
  server=$!
  while ! grep -q http "$work/serve"; do sleep 0.1; done
  node bench/web_perf.mjs "$(grep -o 'http://[^ ]*' "$work/serve")" "$longest" > "$work/web" || true
  kill $server
  web() { sed -n "s/^$1=//p" "$work/web"; }
  judge() { awk -v v="${1:-99999}" -v g="$2" "BEGIN{print (v $3 g)?\"yes\":\"no\"}"; }
  row "Browser: work a frame" "$(web work-per-frame-ms) ms" "<= 1 ms" "$(judge "$(web work-per-frame-ms)" 1 '<=')"
  row "Browser: game frames a second" "$(web frames-per-second)" "90 to 91" \
      "$(awk -v v="$(web frames-per-second)" 'BEGIN{print (v>=89.5 && v<=91.5)?"yes":"no"}')"
  row "Browser: tab's processor share, playing" "$(web cpu-playing) % of a core" "<= 8 %" "$(judge "$(web cpu-playing)" 8 '<=')"
  row "Browser: tab's processor share, paused" "$(web cpu-paused) % of a core" "<= 2 %" "$(judge "$(web cpu-paused)" 2 '<=')"
  row "Browser: tab's processor share, car driving" "$(web cpu-driving) % of a core" "reported" ""
  row "Browser: tab's processor share, racing a ghost" "$(web cpu-racing-ghost) % of a core" "driving + 1" \
      "$(judge "$(web cpu-racing-ghost)" "$(awk -v d="$(web cpu-driving)" 'BEGIN{print d+1}')" '<=')"
  row "Browser: tab's processor share, watching 1x" "$(web cpu-watching) % of a core" "as driving" ""
  row "Browser: share above a blank tab, desktop" "$(web cpu-above-blank-desktop) % of a core" "" ""
  row "Browser: share above a blank tab, phone" "$(web cpu-above-blank-phone) % of a core" "<= 8 %" \
      "$(judge "$(web cpu-above-blank-phone)" 8 '<=')"
  # Once a key has started the page's sound: its audio runs only while an effect sounds.
  row "  the same, sound started by a key, phone" "$(web cpu-above-blank-phone-sound) % of a core" "<= 8 %" \
      "$(judge "$(web cpu-above-blank-phone-sound)" 8 '<=')"
  for size in desktop phone; do
    row "  paused, sound started, $size" "$(web cpu-above-blank-$size-paused) % of a core" "<= 1 %" \
        "$(judge "$(web cpu-above-blank-$size-paused)" 1 '<=')"
    row "  paused and muted, $size" "$(web cpu-above-blank-$size-paused-muted) % of a core" "<= 1 %" \
        "$(judge "$(web cpu-above-blank-$size-paused-muted)" 1 '<=')"
  done
  row "Browser: first visit's bytes (with worker)" "$(( $(web first-visit-bytes) / 1024 )) KB" "<= 100 KB" \
      "$(judge "$(web first-visit-bytes)" 102400 '<=')"
  row "Browser: first visit's bytes, page alone" "$(( $(web first-visit-page-bytes) / 1024 )) KB" "" ""
  row "Browser: new visitor's first picture" "$(web first-visit-picture-ms) ms" "<= 250 ms" \
      "$(judge "$(web first-visit-picture-ms)" 250 '<=')"
  row "Browser: navigation to first frame" "$(web first-frame-ms) ms" "<= 250 ms" "$(judge "$(web first-frame-ms)" 250 '<=')"
else
  row "Browser rows" "build/web or tests/web/node_modules missing" "" ""
fi

# 10. The world table's server, on SQLite and on a PostgreSQL of its own.
if [ -x "$build/src/server/kestrix-server" ]; then
  echo
  bench/server_perf.sh "$build" || true
  echo
  tests/server/with_postgres.sh bench/server_perf.sh "$build" || true
fi
exit $status
