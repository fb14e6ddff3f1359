#!/usr/bin/env bash
# The real agent hosts (Claude Code CLI, Codex CLI) and MCP clients (the
# TypeScript SDK v2 client, MCP Inspector's CLI) from npm at the versions
# pinned in tests/agent-hosts/package-lock.json, against the built
# vantor-mcp and the agent switches. The packages are installed once under
# the build folder and reused while the lock file stays the same. The hosts
# run with temporary HOME folders and no login; when the system allows it
# (root, or user namespaces) the tests run with no network at all.
# Arguments go to `node --test` (`--test-name-pattern=...` runs one test).
set -euo pipefail
root=${VANTOR_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${BUILD_DIR:-$root/build}
out=${TEST_OUTPUT:-$root/test-output}/agent-hosts
mkdir -p "$out"
bin=$build/bin
for exe in vantor-mcp vantor-agent-switch; do
  if [ ! -x "$bin/$exe" ]; then
    echo "15-agent-hosts: no $exe in $bin (build with -DVANTOR_BUILD_TESTS=ON)" >&2
    exit 1
  fi
done

offline=()
if unshare -n true 2>/dev/null; then
  offline=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  offline=(unshare -rn)
else
  echo "15-agent-hosts: no network namespace here; the hosts run with telemetry and updates switched off" >&2
fi
unshare_net() { "${offline[@]}" "$@"; }

hosts=$build/agent-hosts
mkdir -p "$hosts"
src=$root/tests/agent-hosts
if ! cmp -s "$src/package-lock.json" "$hosts/package-lock.json" || [ ! -f "$hosts/node_modules/.package-lock.json" ]; then
  cp "$src/package.json" "$src/package-lock.json" "$hosts/"
  # No install script runs but Claude Code's own, which only copies its
  # native program from the platform package npm has already unpacked.
  (cd "$hosts" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error &&
    unshare_net node node_modules/@anthropic-ai/claude-code/install.cjs)
fi
cp "$src/hosts.test.mjs" "$hosts/"

# The temporary homes live under the build folder: Codex refuses to set up
# its helpers under the system's temporary folder.
scratch=$(mktemp -d "$hosts/run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT


cd "$hosts"
VANTOR_BIN_DIR=$bin VANTOR_SCRATCH=$scratch/homes timeout 300 "${offline[@]}" node --test --test-concurrency=1 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$out/hosts.tap" "$@" hosts.test.mjs
