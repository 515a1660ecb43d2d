# Sourced by run.sh and test.sh: installs the Debian packages that are missing.
# As root it runs one apt-get update and one apt-get install; as anyone else
# it prints the install line and stops.

kx_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Kestrix needs these Debian packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building and running the game needs.
KX_BUILD_PACKAGES=(g++ cmake make pkg-config qt6-base-dev libgl-dev libfontconfig-dev libsdl2-dev
                   qt6-qpa-plugins qt6-wayland fonts-dejavu-core libsodium-dev)
# What the tests need on top: GoogleTest, Google Benchmark, an X server with
# a window manager and its tools, a Wayland compositor with its tools for the
# end-to-end runs, clang with libFuzzer, valgrind and heaptrack, and the cross
# compiler, qemu-user, emscripten and node for the core on other processors and the
# browser's game (and esbuild, which joins and minifies its scripts), and
# Debian's chromium, firefox-esr and WebKitGTK (its WebDriver and MiniBrowser)
# to play it in.
KX_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-utils imagemagick
                  openbox sway wtype grim jq clang libclang-rt-14-dev valgrind dpkg-dev appstream
                  desktop-file-utils lintian man-db g++-aarch64-linux-gnu qemu-user emscripten esbuild
                  nodejs chromium firefox-esr webkit2gtk-driver heaptrack)
# What the world table's server (kestrix-server) needs to be built: Boost's
# Beast and Asio for HTTP, OpenSSL for TLS and SHA-256, SQLite, PostgreSQL's
# client library, and JSON; brotli and zlib to send the page compressed and
# to read runs sent compressed. For its tests: cpp-httplib (their client), a
# PostgreSQL 15 server and curl (npm, for the load tool, only where node came
# without it: see command -v npm); faketime, which sets its clock to a day of
# the daily challenge while that day's runs are sent.
KX_SERVER_PACKAGES=(libboost-dev libsqlite3-dev libpq-dev nlohmann-json3-dev libssl-dev libbrotli-dev
                    zlib1g-dev)
KX_SERVER_TEST_PACKAGES=(libcpp-httplib-dev postgresql-15 curl openssl faketime)
# What the browser's game needs to be built and served (./run.sh --web).
KX_WEB_PACKAGES=(cmake make emscripten esbuild nodejs)
