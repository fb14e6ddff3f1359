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

# Each step's wall time, so a slow suite shows in the log and in the summary,
# and the processor time its processes used, which says more than the wall
# time on a machine that others share.
times=()
run_start=$(date +%s)
ticks=$(getconf CLK_TCK 2>/dev/null || echo 100)
children_cpu() { # processor time of the children waited for so far, in ticks
  local f
  read -r -a f </proc/$$/stat
  echo $(( f[15] + f[16] ))
}
timed() { # name command...
  local name=$1 start cpu status=0
  shift
  start=$(date +%s)
  cpu=$(children_cpu)
  echo "== $name"
  "$@" || status=$?
  local took=$(( $(date +%s) - start )) used=$(( ($(children_cpu) - cpu) / ticks ))
  echo "-- $name: $took s (cpu $used s)"
  times+=("$(printf '%-16s %5d s  (cpu %5d s)' "$name" "$took" "$used")")
  return $status
}

failed=()
timed deps bash "$root/scripts/deps.sh" || { echo "test: deps failed"; exit 1; }
timed build env CMAKE_ARGS="${CMAKE_ARGS:-} -DVANTOR_BUILD_TESTS=ON" bash "$root/scripts/build.sh" \
  || { echo "test: build failed"; exit 1; }
timed ctest ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" || failed+=(ctest)

for suite in "$root"/scripts/test.d/*.sh; do
  [ -e "$suite" ] || continue
  name=$(basename "$suite" .sh)
  timed "$name" bash "$suite" || failed+=("$name")
done

echo "test: times"
printf '  %s\n' "${times[@]}"
echo "  $(printf '%-16s %5d s  (cpu %5d s)' total $(( $(date +%s) - run_start )) $(( $(children_cpu) / ticks )))"

if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed suites: ${failed[*]}"
  exit 1
fi
echo "test: all suites passed"
