#!/usr/bin/env bash
# The page's unit suite: type check, then Vitest once per time zone so the
# date rules are exercised west of Greenwich, east of it and on a
# half-hour offset.
set -euo pipefail
root=${VANTOR_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
out=${TEST_OUTPUT:-$root/test-output}/ui-unit
mkdir -p "$out"
cd "$root/ui"

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

echo "-- type check"
npx tsc -b

status=0
for zone in UTC America/Los_Angeles Asia/Tokyo Asia/Kolkata; do
  echo "-- vitest, TZ=$zone"
  safe=${zone//\//_}
  if ! TZ=$zone npx vitest run --reporter=default --reporter=junit \
      --outputFile.junit="$out/vitest-$safe.xml" 2>&1 | tee "$out/vitest-$safe.log"; then
    status=1
  fi
done
exit $status
