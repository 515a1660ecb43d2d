# Sourced by the tests that need an X server: starts Xvfb on a display it
# chooses itself, exports DISPLAY, and records the server's pid in xvfb_pid
# for the caller's cleanup. $1 is a scratch folder; further arguments go to
# Xvfb.
start_xvfb() {
  local scratch=$1
  shift
  exec 3>"$scratch/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  [ -s "$scratch/display" ] || { echo "FAIL: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$scratch/display")"
}
