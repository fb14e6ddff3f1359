# Sourced by the desktop application's benchmarks in this folder: where the
# tree and the test build are, a session bus of their own, and the large
# state files they load.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build}

# bench_start DEFAULT_RUNS [APP[,APP...]] [RUNS]: sets app (default the test
# build beside $BUILD_DIR) and runs, ends the script unless every program in
# app is built, and runs the script again with these two under a session bus
# of its own unless it already has one, so that vantor's tray and bus names
# meet nothing of the caller's session.
bench_start() {
  local a apps
  app=${2:-$build-e2e/bin/vantor}
  runs=${3:-$1}
  IFS=, read -ra apps <<<"$app"
  for a in "${apps[@]}"; do
    [ -x "$a" ] || { echo "${0##*/}: $a is not built (configure with -DVANTOR_TEST_AUTOMATION=ON)" >&2; exit 1; }
  done
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${VANTOR_BENCH_IN_BUS:-}" ]; then
    exec env VANTOR_BENCH_IN_BUS=1 dbus-run-session -- "$0" "$app" "$runs"
  fi
}

# bench_large_states NAME: sets work to a new folder, removed when the script
# ends, holding eighteen-months.json and stress.json as generated for today.
bench_large_states() {
  work=$(mktemp -d "/tmp/vantor-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  local today kind
  today=$(date +%F)
  for kind in eighteen-months stress; do
    node "$root/bench/fixtures/generate.mjs" "$kind" --today "$today" --out "$work/$kind.json"
  done
}
