#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the loader fuzzer, the
# release build (core, GUI offscreen, end-to-end on X11 and Wayland), the core
# on arm64 and wasm32 against x86-64 frame by frame, the browser's game in
# chromium, firefox-esr and WebKitGTK, the
# Debian package held to lintian and, as root, installed and started, the world
# table's server (SQLite, and PostgreSQL on a server of its own) and its
# package, and the same tests again built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and games on many threads at once under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kx_ensure_packages "${KX_BUILD_PACKAGES[@]}" "${KX_TEST_PACKAGES[@]}" "${KX_SERVER_PACKAGES[@]}" \
                   "${KX_SERVER_TEST_PACKAGES[@]}"
jobs=$(nproc)

echo "== fuzzers: the table's loader and the replay reader (clang, libFuzzer, sanitizers)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
ctest --preset fuzz -j"$jobs"

echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
ctest --preset release -j"$jobs"

echo "== other processors: the core on arm64 (qemu-user) and wasm32 (node), replayed frame by frame"
tests/cross/cross_test.sh build/release

echo "== the browser's game in chromium, firefox-esr and WebKitGTK: keys, menu, dialogs, touch, pad, storage, offline, frame hashes, replays"
tests/web/web_test.sh build/release

echo "== Debian package: build, lintian, install, start, remove"
tests/package/package_test.sh build/release

echo "== the world table's server package: build, lintian, install, start unprivileged, take a run, remove"
tests/package/server_package_test.sh build/release

echo "== ThreadSanitizer: many games in one process, each on a thread of its own"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs"

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
ctest --preset dev -j"$jobs"
