#!/usr/bin/env bash
# The official MCP TypeScript SDK client drives the built vantor-mcp.
# Arguments go to `node --test` (`--test-name-pattern=...` runs one test).
set -euo pipefail
root=${VANTOR_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${BUILD_DIR:-$root/build}
out=${TEST_OUTPUT:-$root/test-output}/mcp-client
mkdir -p "$out"
bin=$build/bin/vantor-mcp
if [ ! -x "$bin" ]; then
  echo "10-mcp-client: no vantor-mcp at $bin" >&2
  exit 1
fi
cd "$root/vantor-mcp/tests/sdk"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
VANTOR_MCP_BIN=$bin node --test --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$out/client.tap" "$@" client.test.mjs
