# Sourced by the tests that need a Wayland desktop: starts sway headless (no
# screen, no input devices, software rendering) with its own runtime folder
# under the scratch folder $1, exports WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
# SWAYSOCK, and records the pids of the compositor and of a keyboard in
# sway_pids for the caller's cleanup. Sway refuses to run as root, so as root it runs as nobody (the
# scratch folder is then opened to be passed through); root's programs may
# still connect to its sockets.
start_sway() {
  local run=$1/run
  mkdir -m 700 "$run"
  printf 'output HEADLESS-1 resolution 1024x768\nxwayland disable\n' > "$run/config"
  local as=()
  if [ "$(id -u)" -eq 0 ]; then
    chmod 711 "$1"
    chown -R 65534:65534 "$run"
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  env -i PATH=/usr/bin:/bin HOME="$run" XDG_RUNTIME_DIR="$run" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as[@]}" sway -c "$run/config" \
    > "$1/sway.log" 2>&1 &
  sway_pids=$!
  local socket= ipc= f
  for _ in $(seq 50); do
    for f in "$run"/wayland-[0-9] "$run"/sway-ipc.*.sock; do
      [ -S "$f" ] || continue
      case $f in *.sock) ipc=$f ;; *) socket=${f##*/} ;; esac
    done
    [ -n "$socket" ] && [ -n "$ipc" ] && break
    sleep 0.1
  done
  [ -n "$socket" ] && [ -n "$ipc" ] || { echo "FAIL: sway did not start" >&2; cat "$1/sway.log" >&2; return 1; }
  export XDG_RUNTIME_DIR=$run WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc
  unset DISPLAY
  # A seat has a keyboard only while some keyboard exists, and a client that
  # gains one after its window took the focus is never told it has the focus:
  # one virtual keyboard stays for the whole run, as a desktop's real one
  # does, and each wtype run only adds its own beside it.
  wtype -s 600000 &
  sway_pids+=" $!"
}
