#!/usr/bin/env bash
# Fails when any of the core's objects holds writable data or thread-local
# storage: every piece of a game's state belongs to the game object, so that
# games side by side share nothing. Read-only data (.rodata, .data.rel.ro)
# and the compiler's own references for unwinding (the personality routine,
# the type of an exception caught) are not state.
#   no_mutable_state.sh OBJECT...   (an argument may be a CMake list: a;b;c)
set -euo pipefail
objects=()
for a in "$@"; do
  IFS=';' read -ra parts <<<"$a"
  objects+=("${parts[@]}")
done
[ "${#objects[@]}" -gt 0 ] || { echo "no objects given" >&2; exit 2; }
found=0
for o in "${objects[@]}"; do
  # A file objdump cannot read would otherwise pass as one holding nothing.
  headers=$(objdump -h "$o")
  while read -r name size; do
    case "$name" in
      .data.rel.ro*|.data.rel.local.DW.ref.*) continue ;;
    esac
    [ "$size" = 00000000 ] || [ "$size" = 0000000000000000 ] && continue
    echo "$(basename "$o"): writable section $name ($((16#$size)) bytes)"
    found=1
  done < <(awk '$2 ~ /^\.(data|bss|tdata|tbss)/ {print $2, $3}' <<<"$headers")
done
[ "$found" -eq 0 ] && echo "no writable data in ${#objects[@]} objects"
exit "$found"
