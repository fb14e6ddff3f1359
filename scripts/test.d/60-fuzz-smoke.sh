#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan) in a build
# folder of their own and runs each for a few seconds on its seed corpus.
# Any crash, sanitizer report, leak or timeout fails the suite; the
# reproducer is kept under $TEST_OUTPUT/fuzz-smoke/<target>/.
set -euo pipefail
root=${VANTOR_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${BUILD_DIR:-$root/build}-fuzz
out=${TEST_OUTPUT:-$root/test-output}/fuzz-smoke
seconds=${FUZZ_SECONDS:-5}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_BUILD_JOBS:-$cores}
targets=(fuzz_install fuzz_feed fuzz_minisign fuzz_json fuzz_mcp_lines fuzz_state_delta)

for tool in clang-14 clang++-14; do
  command -v "$tool" >/dev/null || { echo "60-fuzz-smoke: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Fuzz \
  -DVANTOR_FUZZ=ON -DVANTOR_BUILD_TESTS=OFF -DVANTOR_BUILD_APP=OFF >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target vantor_fuzz_targets >"$out/build.log" 2>&1 ||
  { tail -50 "$out/build.log" >&2; exit 1; }

# Each target runs for its time on a core of its own, so as many run at once
# as there are cores; the table lists them in order when all have ended.
run_target() { # target
  local t=$1 work=$out/$1
  mkdir -p "$work/corpus"
  # New inputs go to the scratch corpus; the committed seeds stay as they are.
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "$work/corpus" "$root/fuzz/corpus/$t" >"$work/log" 2>&1); then
    echo ok >"$work/status"
  else
    echo FAILED >"$work/status"
  fi
}
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$cores" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait

failed=()
printf '%-16s %10s %10s %8s\n' target runs exec/s corpus
for t in "${targets[@]}"; do
  work=$out/$t
  status=$(cat "$work/status" 2>/dev/null || echo FAILED)
  [ "$status" = ok ] || failed+=("$t")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  size=$(find "$work/corpus" -type f | wc -l)
  printf '%-16s %10s %10s %8s %s\n' "$t" "${runs:-?}" "${speed:-?}" "$size" "$status"
  if [ "$status" != ok ]; then
    grep -m1 -E 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|SUMMARY' "$work/log" >&2 || true
    echo "60-fuzz-smoke: $t failed; log and reproducer in $work" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "60-fuzz-smoke: failed: ${failed[*]}" >&2
  exit 1
fi
