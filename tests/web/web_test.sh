#!/usr/bin/env bash
# The browser's game: built with the web preset, served on 127.0.0.1 and
# driven in Debian's chromium by puppeteer-core (pinned in package-lock.json),
# against the x86-64 build's replay of the same scripted game; then in each
# engine, Debian's chromium, firefox-esr and WebKitGTK (WebKitWebDriver with
# selenium-webdriver, under Xvfb); and replays: the corpus through links in
# each engine, a game recorded on the page checked by the x86-64 build.
#   tests/web/web_test.sh [x86-64 build dir]   (default build/release)
set -euo pipefail
cd "$(dirname "$(realpath "$0")")/../.."
host=$(realpath "${1:-build/release}")
frames=${KESTRIX_WEB_REPLAY_FRAMES:-20000}
source scripts/deps.sh
command -v npm >/dev/null || kx_ensure_packages npm
work=$(mktemp -d /tmp/kestrix-web-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "-- the page's modules"
node tests/web/modules_test.mjs src/web/shell
echo "-- building the page"
cmake --preset web >/dev/null
cmake --build --preset web -j"$(nproc)" >/dev/null
if [ ! -d tests/web/node_modules/puppeteer-core ] || [ ! -d tests/web/node_modules/selenium-webdriver ] ||
   [ ! -d tests/web/node_modules/axe-core ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi
"$host/tests/replay" "$frames" > "$work/x86-64" 2>/dev/null
echo "-- the page in chromium"
node tests/web/browser_test.mjs build/web/site build/web/replay "$work/x86-64" ${KESTRIX_WEB_SHOTS:+"$KESTRIX_WEB_SHOTS"}
echo "-- the page in chromium, firefox and webkit"
node tests/web/engines_test.mjs build/web/site
echo "-- replays on the page: the corpus through links in each engine, a page's game on the desktop"
node tests/web/replays_test.mjs build/web/site tests/replays "$host/src/replay/replay_verify"
echo "-- a ghost raced on the page from the keyboard, in each engine"
node tests/web/ghost_test.mjs build/web/site
echo "-- the world table on the page kestrix-server serves: a game sent, ranked, listed and watched; the box, the day's table and Race from the keyboard in each engine"
node tests/web/world_test.mjs build/web/site "$host/src/server/kestrix-server" tests/replays
