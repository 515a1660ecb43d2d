#!/usr/bin/env bash
# The manuals' tables of keys and pads are the core's: doc_tables prints them
# from the default bindings, the keys' names and the pads' table, and each
# manual's copy between its markers ("begin keys" ... "end keys") must read
# the same. A key changed in the core fails here, with the difference, until
# the manuals follow; --write puts the core's tables in.
#   doc_tables.sh DOC_TABLES SOURCE_DIR [--write]
set -euo pipefail
printer=$1 root=$2 write=${3:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each manual, its markup and the tables it holds.
manuals=(
  "README.md markdown keys-glance"
  "docs/playing.md markdown keys pads viewer"
  "packaging/kestrix.6 man keys pads"
)

begins() { echo "begin $1([: ]|\$)"; }
ends() { echo "end $1( |\$)"; }
# The lines between a table's two markers.
inside() {
  awk -v b="$(begins "$2")" -v e="$(ends "$2")" '$0 ~ e && on { exit } on { print } $0 ~ b { on = 1 }' "$1"
}
# The file with the lines between the markers replaced by $3's.
replaced() {
  awk -v b="$(begins "$2")" -v e="$(ends "$2")" -v table="$3" '
    on && $0 ~ e { while ((getline line < table) > 0) print line; on = 0 }
    !on { print }
    $0 ~ b { on = 1 }' "$1"
}

status=0
for entry in "${manuals[@]}"; do
  read -r file format tables <<<"$entry"
  for table in $tables; do
    "$printer" "$format" "$table" > "$work/core" || fail "doc_tables $format $table"
    [ "$(grep -cE "$(begins "$table")" "$root/$file")" = 1 ] &&
      [ "$(grep -cE "$(ends "$table")" "$root/$file")" = 1 ] ||
      fail "$file: no markers, or more than one pair, around its $table table (begin $table ... end $table)"
    if [ "$write" = --write ]; then
      replaced "$root/$file" "$table" "$work/core" > "$work/new"
      cat "$work/new" > "$root/$file"
      echo "$file: the $table table written"
      continue
    fi
    inside "$root/$file" "$table" > "$work/manual"
    if diff -u --label "$file, its $table table" --label "the core's" "$work/manual" "$work/core"; then
      echo "$file: the $table table is the core's"
    else
      status=1
    fi
  done
done
[ "$status" = 0 ] ||
  fail "the manuals' tables above are not the core's: $0 $printer $root --write puts the core's in"
