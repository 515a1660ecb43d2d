#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the loader fuzzer, the
# release build (core, GUI offscreen, end-to-end under Xvfb), the Debian
# package installed and started (as root), and the same tests again built
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kx_ensure_packages "${KX_BUILD_PACKAGES[@]}" "${KX_TEST_PACKAGES[@]}"
jobs=$(nproc)

echo "== loader fuzzer (clang, libFuzzer, sanitizers)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
ctest --preset fuzz

echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
ctest --preset release

echo "== Debian package: build, install, start, remove"
if [ "$(id -u)" -eq 0 ]; then
  tests/package/package_test.sh build/release
else
  echo "skipped: installing the package needs root"
fi

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
ctest --preset dev
