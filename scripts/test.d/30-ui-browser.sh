#!/usr/bin/env bash
# The page's browser suite: the built page (ui/dist) served on 127.0.0.1 and
# driven in Debian's chromium through playwright-core, with a fake shell
# injected by the tests. Screenshots go to $TEST_OUTPUT/screenshots.
set -euo pipefail
root=${VANTOR_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
export TEST_OUTPUT=${TEST_OUTPUT:-$root/test-output}
out=$TEST_OUTPUT/ui-browser
mkdir -p "$out"
cd "$root/ui"

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

# Build when dist is missing or older than any source of the page.
stamp=dist/index.html
if [ ! -f "$stamp" ] || [ -n "$(find index.html src public package.json package-lock.json vite.config.ts -newer "$stamp" -print -quit 2>/dev/null)" ]; then
  echo "-- building the page"
  npm run build
fi

chromium=${CHROMIUM_PATH:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
  echo "30-ui-browser: $chromium not found (apt-get install chromium)" >&2
  exit 1
fi

echo "-- browser tests"
# A browser with its page keeps about two cores busy: as many files at a
# time as make one per two cores, and never fewer than two (which still
# keeps a loaded 2-core machine responsive).
cores=$(nproc 2>/dev/null || echo 2)
files=$(( cores / 2 > 2 ? cores / 2 : 2 ))
node --test --test-concurrency="$files" --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=junit --test-reporter-destination="$out/browser.xml" \
  e2e/*.test.mjs 2>&1 | tee "$out/browser.log"
exit "${PIPESTATUS[0]}"
