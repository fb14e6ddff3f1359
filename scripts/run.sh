#!/usr/bin/env bash
# Installs what is missing, builds, and starts vantor. Without a display it
# starts a virtual one (Xvfb with a compositor, for the transparent window)
# and a session bus for the tray.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"

# vantor-mcp is built beside vantor, where the agent switches look for it.
app="${BUILD_DIR:-$root/build}/bin/vantor"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=:77
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xcompmgr >/dev/null 2>&1 &
  echo "run: no display found, vantor runs on the virtual display $display" >&2
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  exec dbus-run-session -- "$app"
fi
exec "$app"
