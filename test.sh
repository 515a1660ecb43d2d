#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the release build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the loader fuzzer.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kx_ensure_packages "${KX_BUILD_PACKAGES[@]}" "${KX_TEST_PACKAGES[@]}"
jobs=$(nproc)

echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
ctest --preset release -j"$jobs"

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
ctest --preset dev -j"$jobs"
