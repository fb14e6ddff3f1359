#!/usr/bin/env bash
# Installs what is missing, builds, and starts vantor. Without a display it
# starts a virtual one (Xvfb with a compositor, for the transparent window)
# and a session bus for the tray.
#
# The script stays in front of the application rather than replacing itself
# with it: whatever it started for vantor (the virtual display, the
# compositor) must end when vantor ends, is interrupted (INT, TERM, HUP) or
# never comes up. It ends with vantor's exit status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"

# vantor-mcp is built beside vantor, where the agent switches look for it.
app="${BUILD_DIR:-$root/build}/bin/vantor"

helpers=()     # what this script started, in order
app_pid=""
status=""
scratch=""
clean_up() {
  local i
  # Only a signal between vantor's start and the wait for it leaves it here.
  if [ -n "$app_pid" ] && [ -z "$status" ]; then
    kill -TERM -- -"$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  # The compositor before the display it draws on.
  for (( i=${#helpers[@]}-1; i>=0; i-- )); do
    kill "${helpers[i]}" 2>/dev/null || true
  done
  for pid in "${helpers[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  helpers=()
  [ -z "$scratch" ] || rm -rf "$scratch"
}
trap clean_up EXIT
# Until vantor runs, a signal only has to stop the set-up; the EXIT trap
# then ends what was started.
for sig in INT TERM HUP; do
  trap "exit $(( 128 + $(kill -l $sig) ))" "$sig"
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it once it accepts clients.
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantor-run.XXXXXX")
  mkfifo "$scratch/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  helpers+=($!)
  number=""
  read -r number <"$scratch/display" || true
  if [ -z "$number" ]; then
    echo "run: the virtual display (Xvfb) did not start" >&2
    exit 1
  fi
  display=:$number
  export DISPLAY=$display
  xcompmgr >/dev/null 2>&1 &
  helpers+=($!)
  echo "run: no display found, vantor runs on the virtual display $display" >&2
fi

# vantor runs in a process group of its own (with its session bus and web
# processes), so that a signal to this script reaches all of it, once.
command=("$app")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  command=(dbus-run-session -- "$app")
fi
setsid "${command[@]}" &
app_pid=$!
caught=0
# A command a script starts in the background ignores INT, and vantor keeps
# that; its web processes do not, and would die alone. INT is passed on as
# TERM, which ends all of it.
for sig in INT TERM HUP; do
  pass=$sig
  [ "$sig" != INT ] || pass=TERM
  trap "caught=1; kill -$pass -- -$app_pid 2>/dev/null || true" "$sig"
done

while :; do
  caught=0
  wait "$app_pid" 2>/dev/null && got=0 || got=$?
  # 127 in a later round: the round before had vantor's status already (the
  # signal came just after it ended).
  if [ -n "$status" ] && [ "$got" -eq 127 ]; then
    break
  fi
  status=$got
  # A caught signal cuts the wait short while vantor may still run: wait
  # again, for its own status.
  [ "$caught" = 1 ] || break
done
exit "$status"
