// The real agent hosts and MCP clients, from npm at pinned versions, against
// the built tool server and the agent switches: each switch is flipped with
// vantor-agent-switch (the command library, as the settings view calls it),
// and then the host itself says what it sees. Every host runs with its own
// temporary HOME and no login; scripts/test.d/15-agent-hosts.sh runs this
// file without a network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';

const bin = process.env.VANTOR_BIN_DIR;
const mcp = join(bin, 'vantor-mcp');
const switcher = join(bin, 'vantor-agent-switch');
const hostsBin = join(process.cwd(), 'node_modules', '.bin');
const scratch = process.env.VANTOR_SCRATCH;
const TOOLS = ['add_task', 'complete_task', 'get_active_task', 'list_tasks', 'update_task'];

// No telemetry, error reports, update checks or other traffic the hosts
// can be told to leave out.
const quiet = {
  DISABLE_TELEMETRY: '1',
  DISABLE_AUTOUPDATER: '1',
  DISABLE_ERROR_REPORTING: '1',
  DISABLE_BUG_COMMAND: '1',
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
  NO_UPDATE_NOTIFIER: '1',
  CI: '1',
};

function makeHome(name) {
  const home = mkdtempSync(join(scratch, `${name}-`));
  mkdirSync(join(home, 'work'));
  return home;
}

function envFor(home) {
  return { PATH: `${hostsBin}:${process.env.PATH}`, HOME: home, TERM: 'dumb', LANG: 'C.UTF-8', ...quiet };
}

function run(file, args, home, { input } = {}) {
  return new Promise((resolve) => {
    const child = execFile(file, args, { cwd: join(home, 'work'), env: envFor(home), timeout: 60000, maxBuffer: 1 << 24 },
      (error, stdout, stderr) => resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }));
    if (input !== undefined) child.stdin.end(input);
    else child.stdin.end();
  });
}

async function flip(home, verb, agent) {
  const r = await run(switcher, [verb, agent], home);
  assert.equal(r.code, 0, `vantor-agent-switch ${verb} ${agent}: ${r.stderr}`);
  return r.stdout.trim();
}

function seedState(home) {
  const today = new Date().toLocaleDateString('en-CA');
  const task = (id, status, extra = {}) => ({
    id, title: `Task ${id}`, status, estimateMinutes: 25, segments: [], breakSegments: [], checklist: [],
    notes: '', url: '', createdAt: 1700000000000, completedAt: null, order: 0, listId: 'today', ...extra,
  });
  mkdirSync(join(home, '.vantor'), { recursive: true });
  writeFileSync(join(home, '.vantor', 'state.json'), JSON.stringify({
    tasks: { a: task('a', 'paused', { segments: [{ start: 1000, end: 61000 }] }) },
    days: { [today]: { date: today, taskIds: ['a'] } },
    settings: { theme: 'system' },
    currentDate: today,
    lists: [{ id: 'today', name: 'Today', type: 'default', sortOrder: 0 }],
    activeListId: 'today',
  }));
}

before(() => {
  assert.ok(existsSync(mcp), `no vantor-mcp at ${mcp}`);
  assert.ok(existsSync(switcher), `no vantor-agent-switch at ${switcher}`);
  mkdirSync(scratch, { recursive: true });
});

after(() => rmSync(scratch, { recursive: true, force: true }));

test('Claude Code starts the registered server and reports it connected; its own file survives the switch', async () => {
  const home = makeHome('claude');
  // Claude Code checks servers only in a folder the user trusts; this is
  // its own key, which the switch must carry along.
  writeFileSync(join(home, '.claude.json'),
    JSON.stringify({ projects: { [join(home, 'work')]: { hasTrustDialogAccepted: true } } }));
  assert.equal(await flip(home, 'query', 'claude'), 'false');
  assert.equal(await flip(home, 'on', 'claude'), 'null');
  assert.equal(await flip(home, 'query', 'claude'), 'true');

  let list = await run('claude', ['mcp', 'list'], home);
  assert.equal(list.code, 0, list.stderr);
  assert.match(list.stdout, new RegExp(`vantor: ${mcp.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}\\s+- ✔ Connected`), list.stdout);
  const get = await run('claude', ['mcp', 'get', 'vantor'], home);
  assert.match(get.stdout, /Scope: User config/);
  assert.match(get.stdout, /Status: ✔ Connected/);

  // Claude Code has rewritten the file by now with keys of its own.
  const hostKeys = (doc) => ({ userID: doc.userID, firstStartTime: doc.firstStartTime, projects: doc.projects });
  const written = JSON.parse(readFileSync(join(home, '.claude.json'), 'utf8'));
  assert.ok(written.userID && written.firstStartTime, 'Claude Code wrote no keys of its own');

  assert.equal(await flip(home, 'off', 'claude'), 'null');
  assert.equal(await flip(home, 'query', 'claude'), 'false');
  list = await run('claude', ['mcp', 'list'], home);
  assert.doesNotMatch(list.stdout, /vantor/);
  const off = JSON.parse(readFileSync(join(home, '.claude.json'), 'utf8'));
  assert.deepEqual(hostKeys(off), hostKeys(written));

  assert.equal(await flip(home, 'on', 'claude'), 'null');
  list = await run('claude', ['mcp', 'list'], home);
  assert.match(list.stdout, /vantor: .*- ✔ Connected/);
  const on = JSON.parse(readFileSync(join(home, '.claude.json'), 'utf8'));
  assert.deepEqual(hostKeys(on), hostKeys(written));
});

// Codex's app server, over its own JSON-RPC on standard input and output:
// asking for the MCP server status makes Codex start each configured server
// and list its tools, with no login and no model.
async function codexServerStatus(home) {
  const child = spawn('codex', ['app-server'], { cwd: join(home, 'work'), env: envFor(home), stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = new Map();
  lines.on('line', (line) => {
    const m = JSON.parse(line);
    if (waiting.has(m.id)) waiting.get(m.id)(m);
  });
  const call = (id, method, params) => new Promise((resolve) => {
    waiting.set(id, resolve);
    child.stdin.write(`${JSON.stringify({ id, method, params })}\n`);
  });
  const timer = setTimeout(() => child.kill(), 60000);
  try {
    const init = await call(1, 'initialize', { clientInfo: { name: 'vantor-agent-hosts-test', version: '1' } });
    assert.ok(init.result, JSON.stringify(init));
    child.stdin.write(`${JSON.stringify({ method: 'initialized' })}\n`);
    const status = await call(2, 'mcpServerStatus/list', {});
    assert.ok(status.result, JSON.stringify(status));
    return status.result.data;
  } finally {
    clearTimeout(timer);
    child.kill();
  }
}

test('Codex reads the entry from config.toml, starts the server and receives its five tools', async () => {
  const home = makeHome('codex');
  // A server the user added with Codex itself, before the switch.
  const added = await run('codex', ['mcp', 'add', 'other', '--', '/bin/true'], home);
  assert.equal(added.code, 0, added.stderr);
  const before = readFileSync(join(home, '.codex', 'config.toml'), 'utf8');

  assert.equal(await flip(home, 'query', 'codex'), 'false');
  assert.equal(await flip(home, 'on', 'codex'), 'null');
  assert.equal(await flip(home, 'query', 'codex'), 'true');
  const toml = readFileSync(join(home, '.codex', 'config.toml'), 'utf8');
  assert.ok(toml.startsWith(before), 'the lines Codex wrote were changed');

  const list = await run('codex', ['mcp', 'list'], home);
  assert.equal(list.code, 0, list.stderr);
  assert.match(list.stdout, new RegExp(`^vantor\\s+${mcp.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}\\s+-\\s+-\\s+-\\s+enabled`, 'm'), list.stdout);
  assert.match(list.stdout, /^other\s+\/bin\/true/m, list.stdout);
  const get = await run('codex', ['mcp', 'get', 'vantor'], home);
  assert.equal(get.code, 0, get.stderr);
  assert.match(get.stdout, /enabled: true/);
  assert.match(get.stdout, /transport: stdio/);
  assert.ok(get.stdout.includes(`command: ${mcp}\n`), get.stdout);

  seedState(home);
  const servers = await codexServerStatus(home);
  const vantor = servers.find((s) => s.name === 'vantor');
  assert.ok(vantor, JSON.stringify(servers));
  assert.equal(vantor.toolsError ?? null, null);
  assert.deepEqual(vantor.serverInfo?.name, 'vantor');
  assert.deepEqual(Object.keys(vantor.tools).sort(), TOOLS);

  assert.equal(await flip(home, 'off', 'codex'), 'null');
  assert.equal(await flip(home, 'query', 'codex'), 'false');
  assert.equal(readFileSync(join(home, '.codex', 'config.toml'), 'utf8'), before);
  const gone = await run('codex', ['mcp', 'list'], home);
  assert.doesNotMatch(gone.stdout, /^vantor/m);
  assert.match(gone.stdout, /^other/m);
});

test('SDK v2 client: ping answers empty and notifications bring no protocol error', async () => {
  const home = makeHome('sdk2');
  seedState(home);
  const transport = new StdioClientTransport({ command: mcp, args: [], env: { HOME: home }, stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (d) => { stderr += d; });
  const client = new Client({ name: 'vantor-agent-hosts-test', version: '1.0.0' }, { capabilities: { roots: { listChanged: true } } });
  const errors = [];
  client.onerror = (e) => errors.push(e);
  try {
    await client.connect(transport);
    assert.deepEqual(await client.ping(), {});
    await client.sendRootsListChanged();
    await client.notification({ method: 'notifications/cancelled', params: { requestId: 12345, reason: 'test' } });
    // A request after them is answered as the next message: nothing stray came in between.
    assert.deepEqual(await client.ping(), {});
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name).sort(), TOOLS);
    assert.deepEqual(errors, []);
    assert.equal(stderr, '');
  } finally {
    await client.close();
  }
});

test('MCP Inspector CLI lists and calls every tool', async () => {
  const home = makeHome('inspector');
  seedState(home);
  const inspect = async (...args) => {
    const r = await run('mcp-inspector', ['--cli', mcp, ...args], home);
    assert.equal(r.code, 0, `${args.join(' ')}: ${r.stdout} ${r.stderr}`);
    return JSON.parse(r.stdout);
  };
  const text = (result) => {
    assert.notEqual(result.isError, true, JSON.stringify(result));
    return JSON.parse(result.content[0].text);
  };
  const listed = await inspect('--method', 'tools/list');
  assert.deepEqual(listed.tools.map((t) => t.name).sort(), TOOLS);

  const call = (tool, ...args) => inspect('--method', 'tools/call', '--tool-name', tool, ...args.flatMap((a) => ['--tool-arg', a]));
  assert.equal(text(await call('get_active_task')).id, 'a');
  const created = text(await call('add_task', 'title=From the inspector', 'estimate_minutes=15')).created;
  assert.equal(created.title, 'From the inspector');
  assert.equal(created.estimateMinutes, 15);
  assert.equal(text(await call('update_task', `task_id=${created.id}`, 'notes=checked')).updated.notes, 'checked');
  assert.equal(text(await call('complete_task', `task_id=${created.id}`)).completed.status, 'completed');
  const done = text(await call('list_tasks', 'status=completed'));
  assert.deepEqual(done.tasks.map((t) => t.id), [created.id]);
});
