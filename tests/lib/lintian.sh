# Sourced by the package tests: holds a package to lintian, where any error
# or warning fails (its one complaint about root is about itself).
#   lintian_clean DEB
lintian_clean() {
  echo "lintian:"
  local report
  report=$(lintian --info "$1" 2>&1 | grep -v '^running with root privileges' || true)
  [ -z "$report" ] && echo "  no tags" || sed 's/^/  /' <<<"$report"
  if grep -Eq '^[EW]: ' <<<"$report"; then fail "lintian reports errors or warnings"; fi
}
