#!/usr/bin/env bash
# End-to-end tests of the desktop application: the real vantor in a real
# window on a virtual display with a compositor and a session bus, driven
# through WebKitWebDriver, xdotool and the tray's D-Bus menu.
#
# WebDriver automation is compiled only into test builds, so this suite
# builds vantor once more in its own directory with VANTOR_TEST_AUTOMATION=ON
# (the release binary in $BUILD_DIR never lets a driver in).
set -euo pipefail
root=${VANTOR_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${BUILD_DIR:-$root/build}
out=${TEST_OUTPUT:-$root/test-output}
e2e_build=${VANTOR_E2E_BUILD_DIR:-$build-e2e}
jobs=${VANTOR_E2E_JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$out/app-e2e" "$out/screenshots"

if [ ! -f "$root/ui/dist/index.html" ]; then
  echo "40-app-e2e: $root/ui/dist/index.html is missing; build the page first (scripts/build.sh)" >&2
  exit 1
fi

echo "40-app-e2e: building the test-automation vantor in $e2e_build"
cmake -S "$root" -B "$e2e_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_BUILD_TESTS=OFF \
  -DVANTOR_TEST_AUTOMATION=ON -DVANTOR_UI_DIST="$root/ui/dist" >"$out/app-e2e/configure.log" 2>&1 \
  || { cat "$out/app-e2e/configure.log" >&2; exit 1; }
# The tool server of the main build is the one under test; one is built
# here too, beside this vantor, where its agent switches look for it.
mcp="$build/bin/vantor-mcp"
targets=(vantor vantor-mcp)
[ -x "$mcp" ] || mcp="$e2e_build/bin/vantor-mcp"
cmake --build "$e2e_build" -j "$jobs" --target "${targets[@]}" >"$out/app-e2e/build.log" 2>&1 \
  || { tail -50 "$out/app-e2e/build.log" >&2; exit 1; }

exec timeout 600 dbus-run-session -- python3 "$root/tests/e2e/test_app.py" \
  --app "$e2e_build/bin/vantor" --mcp "$mcp" --dist "$root/ui/dist" \
  --out "$out/app-e2e" --shots "$out/screenshots"
