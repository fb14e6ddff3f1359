#!/usr/bin/env bash
# End-to-end tests of the desktop application (tests/e2e, pytest): the real
# vantor in a real window on a virtual display with a compositor and a
# private session bus, driven through WebKitWebDriver, xdotool and the tray's
# D-Bus menu, with real vantor-mcp processes as agents.
#
# WebDriver automation is compiled only into test builds: the release binary
# in $BUILD_DIR/bin never lets a driver in. A build with the test suites on
# also makes the test-automation vantor, in $BUILD_DIR/automation/bin, from
# the same libraries; this suite brings that one up to date and drives it.
# Given any other build (or VANTOR_E2E_BUILD_DIR), it configures and builds
# one of its own in $BUILD_DIR-e2e with VANTOR_TEST_AUTOMATION=ON.
#
# Arguments go to pytest: `40-app-e2e.sh -m conflict` runs only the tests of
# concurrent writers (page and agents together), `-m "not conflict"` the rest.
set -euo pipefail
root=${VANTOR_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${BUILD_DIR:-$root/build}
out=${TEST_OUTPUT:-$root/test-output}
e2e_build=${VANTOR_E2E_BUILD_DIR:-}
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

# Whether $BUILD_DIR is configured to make the test-automation vantor itself.
builds_automation() {
  local cache=$build/CMakeCache.txt
  [ -f "$cache" ] && grep -q '^VANTOR_BUILD_TESTS:BOOL=ON$' "$cache" \
    && ! grep -q '^VANTOR_BUILD_APP:BOOL=OFF$' "$cache" && ! grep -q '^VANTOR_TEST_AUTOMATION:BOOL=ON$' "$cache"
}

if [ -z "$e2e_build" ] && builds_automation; then
  echo "40-app-e2e: the test-automation vantor of $build"
  cmake --build "$build" -j "$jobs" --target vantor_automation vantor-mcp >"$out/app-e2e/build.log" 2>&1 \
    || { tail -50 "$out/app-e2e/build.log" >&2; exit 1; }
  app=$(program "$build/automation" vantor)
  mcp_build=$build
  # The app benchmarks look for a test build in $BUILD_DIR-e2e by default.
  if [ -L "$build-e2e" ] || [ ! -e "$build-e2e" ]; then
    ln -sfn "$build/automation" "$build-e2e"
  else
    echo "40-app-e2e: note: $build-e2e is a build folder of its own, left as it is" >&2
  fi
else
  e2e_build=${e2e_build:-$build-e2e}
  # A link left by a run against a test build is no place to configure in.
  [ ! -L "$e2e_build" ] || rm -f "$e2e_build"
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
  app=$(program "$e2e_build" vantor)
fi

# pytest comes from Debian (python3-pytest), so the system's interpreter runs it.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
export VANTOR_E2E_APP=$app
export VANTOR_E2E_MCP=$(program "$mcp_build" vantor-mcp)
export VANTOR_E2E_DIST=$root/ui/dist
export VANTOR_E2E_OUT=$out/app-e2e
export VANTOR_E2E_SHOTS=$out/screenshots
export PYTHONDONTWRITEBYTECODE=1
cd "$root/tests/e2e"
exec timeout 900 "$py" -m pytest -p no:cacheprovider --basetemp="$out/app-e2e/tmp" \
  --junitxml="$out/app-e2e/junit.xml" "$@"
