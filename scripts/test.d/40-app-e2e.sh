#!/usr/bin/env bash
# End-to-end tests of the desktop application (tests/e2e, pytest): the real
# vantor in a real window on a virtual display with a compositor and a
# private session bus, driven through WebKitWebDriver, xdotool and the tray's
# D-Bus menu, with real vantor-mcp processes as agents.
#
# WebDriver automation is compiled only into test builds, so this suite
# builds vantor once more in its own directory with VANTOR_TEST_AUTOMATION=ON
# (the release binary in $BUILD_DIR never lets a driver in).
#
# Arguments go to pytest: `40-app-e2e.sh -m conflict` runs only the tests of
# concurrent writers (page and agents together), `-m "not conflict"` the rest.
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

# Where a build puts a program: the one place the suite learns it from.
program() { # build-dir name
  echo "$1/bin/$2"
}

echo "40-app-e2e: building the test-automation vantor in $e2e_build"
cmake -S "$root" -B "$e2e_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_BUILD_TESTS=OFF \
  -DVANTOR_TEST_AUTOMATION=ON -DVANTOR_UI_DIST="$root/ui/dist" >"$out/app-e2e/configure.log" 2>&1 \
  || { cat "$out/app-e2e/configure.log" >&2; exit 1; }
# The tool server of the main build is the one under test; one is built
# here too, beside this vantor, where its agent switches look for it.
targets=(vantor vantor-mcp)
mcp_build=$build
[ -x "$(program "$build" vantor-mcp)" ] || mcp_build=$e2e_build
cmake --build "$e2e_build" -j "$jobs" --target "${targets[@]}" >"$out/app-e2e/build.log" 2>&1 \
  || { tail -50 "$out/app-e2e/build.log" >&2; exit 1; }

# pytest comes from Debian (python3-pytest), so the system's interpreter runs it.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
export VANTOR_E2E_APP=$(program "$e2e_build" vantor)
export VANTOR_E2E_MCP=$(program "$mcp_build" vantor-mcp)
export VANTOR_E2E_DIST=$root/ui/dist
export VANTOR_E2E_OUT=$out/app-e2e
export VANTOR_E2E_SHOTS=$out/screenshots
export PYTHONDONTWRITEBYTECODE=1
cd "$root/tests/e2e"
exec timeout 900 "$py" -m pytest -p no:cacheprovider --basetemp="$out/app-e2e/tmp" \
  --junitxml="$out/app-e2e/junit.xml" "$@"
