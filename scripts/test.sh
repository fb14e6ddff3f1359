#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# the native suites through ctest, then each suite script in scripts/test.d/
# (page tests, browser tests, the MCP client test, the end-to-end tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export VANTOR_ROOT=$root
export BUILD_DIR=${BUILD_DIR:-$root/build}
export TEST_OUTPUT=${TEST_OUTPUT:-$root/test-output}
mkdir -p "$TEST_OUTPUT"

bash "$root/scripts/deps.sh"
CMAKE_ARGS="${CMAKE_ARGS:-} -DVANTOR_BUILD_TESTS=ON" bash "$root/scripts/build.sh"

failed=()
echo "== native suites (ctest)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" || failed+=(ctest)

for suite in "$root"/scripts/test.d/*.sh; do
  [ -e "$suite" ] || continue
  name=$(basename "$suite" .sh)
  echo "== $name"
  bash "$suite" || failed+=("$name")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed suites: ${failed[*]}"
  exit 1
fi
echo "test: all suites passed"
