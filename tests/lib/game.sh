# Sourced by the end-to-end tests: what every run of the real game shares.

fail() { echo "FAIL: $*" >&2; exit 1; }

# One field of the probe's report: field blue "$report".
field() { sed -n "s/.*\b$1=\([0-9a-f]*\).*/\1/p" <<<"$2"; }

# Nine ranks of 5 and a tenth of -1: a game of 0 points qualifies for rank 10.
write_nine_fives() {
  local name
  for name in a b c d e f g h i; do printf '%s\r\n5\r\n' "$name"; done > "$1"
  printf 'j\r\n-1\r\n' >> "$1"
}

# Checks that $1 holds the nine ranks of 5 and then $2 with 0 points.
expect_tenth() {
  local expected name
  expected=$(mktemp)
  for name in a b c d e f g h i; do printf '%s\r\n5\r\n' "$name"; done > "$expected"
  printf '%s\r\n0\r\n' "$2" >> "$expected"
  if ! cmp "$1" "$expected"; then
    od -c "$1" | tail -5
    rm -f "$expected"
    fail "$1 is not as expected"
  fi
  rm -f "$expected"
}

# The median of the presented-per-second lines of a trace on stdin, its first
# second and its last (both cut short) left out.
median_pace() {
  sed -n 's/^presented-per-second=//p' | sed '1d;$d' | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'
}

# Waits for the game's trace to say it drew GAME OVER, holds the game there
# with SIGSTOP so that the picture is looked at however busy the machine is,
# and fails unless the text is seen on screen. The text is drawn at 300,200 of
# the view, below the menu bar, and its right end is clear of the car. The
# game sleeps a second after drawing it without pumping its events, so the
# text is seen only if it left for the display before the sleep. Needs the
# game started with KESTRIX_TRACE=1, its stderr in game.log, its pid in
# game_pid, and the caller's `shot`.
expect_game_over() {
  local over=0 seen
  wait_for 90 grep -q '^window-text=GAME OVER' game.log || fail "the game never drew GAME OVER"
  kill -STOP "$game_pid"
  for _ in $(seq 100); do
    seen=$(shot over 380 218 50 26)
    [ "$(field white_in "$seen")" -ge 20 ] && { over=1; break; }
    sleep 0.1
  done
  kill -CONT "$game_pid"
  [ "$over" = 1 ] || fail "GAME OVER was not seen on screen"
  echo "GAME OVER shown through the second's sleep"
}

# Runs "$@" every 20 ms until it succeeds or $1 seconds have passed. The
# deadlines are generous: a busy machine is slow, not wrong.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 50; i++)); do
    "$@" && return 0
    sleep 0.02
  done
  return 1
}
