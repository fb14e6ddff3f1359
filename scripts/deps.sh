#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Idempotent: packages already present are left alone, and apt is not touched
# at all when nothing is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libbrotli-dev libxxhash-dev libsodium-dev libcurl4-openssl-dev libarchive-dev libtomlplusplus-dev
  nodejs
  # running without a display, and the test suites
  xvfb xauth xcompmgr dbus-x11 xdotool imagemagick webkit2gtk-driver
  chromium fonts-dejavu-core python3 python3-pytest ca-certificates openssl minisign
  # the window read as a screen reader reads it: the accessibility bus and its Python client
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # the fuzz smoke suite: clang with libFuzzer and the sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # the Debian package and its checks
  dpkg-dev file lintian desktop-file-utils librsvg2-bin python3-debian x11-utils man-db strace appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
# npm may come from Debian or from npm itself; only a missing command counts.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
