#!/usr/bin/env bash
# Fails when any of the core's objects holds writable data or thread-local
# storage: every piece of a game's state belongs to the game object, so that
# games side by side share nothing. Read-only data (.rodata, .data.rel.ro)
# and the compiler's own personality reference are not state.
#   no_mutable_state.sh OBJECT...
set -euo pipefail
found=0
for o in "$@"; do
  while read -r name size; do
    case "$name" in
      .data.rel.ro*|.data.rel.local.DW.ref.__gxx_personality_v0) continue ;;
    esac
    [ "$size" = 00000000 ] || [ "$size" = 0000000000000000 ] && continue
    echo "$(basename "$o"): writable section $name ($((16#$size)) bytes)"
    found=1
  done < <(objdump -h "$o" | awk '$2 ~ /^\.(data|bss|tdata|tbss)/ {print $2, $3}')
done
[ "$found" -eq 0 ] && echo "no writable data in $# objects"
exit "$found"
