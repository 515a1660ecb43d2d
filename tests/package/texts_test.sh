#!/usr/bin/env bash
# The package's texts as a player meets them: no control byte but newline and
# tab in any text file under packaging/ (a stray form feed garbled the manual
# page once, and nothing else noticed), no warning from groff or man on the
# manual page, and a rendered page of plain printable text.
set -euo pipefail
cd "$(dirname "$(realpath "$0")")/../../packaging"
fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
for f in * server/*; do
  [ -f "$f" ] || continue
  grep -Iq . "$f" || continue  # binary files are not texts
  if LC_ALL=C grep -nP '[\x00-\x08\x0b-\x1f\x7f]' "$f" | cat -v | sed "s|^|$f:|" | grep .; then
    status=1
  fi
done
[ "$status" = 0 ] || fail "control bytes in the texts above"

for page in kestrix.6 server/kestrix-server.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff, $page: $warnings"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man, $page: $warnings"
  # As a UTF-8 terminal gets it, piped: nothing but printable ASCII.
  rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | LC_ALL=C grep -nP '[^\x20-\x7e]' || true)
  [ -z "$rendered" ] || fail "$page: the rendered page holds bytes beyond printable ASCII: $(cat -v <<<"$rendered")"
done
echo "PASS: the packages' texts are clean and kestrix(6) and kestrix-server(1) render without a warning"
