// The official MCP TypeScript SDK client against the built vantor-mcp: the
// handshake, the catalogue and each of the five tools against a temporary
// HOME, as an agent host would drive them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const binary = resolve(process.env.VANTOR_MCP_BIN ?? join(process.env.BUILD_DIR ?? '../../../build', 'bin', 'vantor-mcp'));

const today = (() => {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
})();

function seedState(home) {
  const dir = join(home, '.vantor');
  mkdirSync(dir, { recursive: true });
  const task = (id, status, extra = {}) => ({
    id, title: `Task ${id}`, status, estimateMinutes: 25,
    segments: [], breakSegments: [], checklist: [], notes: '', url: '',
    createdAt: 1700000000000, completedAt: null, order: 0, listId: 'today', ...extra,
  });
  const doc = {
    tasks: {
      a: task('a', 'paused', { segments: [{ start: 1000, end: 91000 }] }),
      b: task('b', 'pending', { order: 1, listId: 'backlog' }),
    },
    days: { [today]: { date: today, taskIds: ['a'] } },
    settings: { theme: 'system', windowOpacity: 0.85 },
    currentDate: today,
    lists: [{ id: 'today', name: 'Today', type: 'default', sortOrder: 0 }],
    activeListId: 'today',
  };
  writeFileSync(join(dir, 'state.json'), JSON.stringify(doc));
  return join(dir, 'state.json');
}

async function connect(home) {
  const transport = new StdioClientTransport({ command: binary, args: [], env: { HOME: home }, stderr: 'pipe' });
  // The client offers its newest protocol version; record what it settles on.
  transport.setProtocolVersion = (v) => { negotiated = v; };
  const client = new Client({ name: 'vantor-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

function resultOf(r) {
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  return JSON.parse(r.content[0].text);
}

let negotiated;
let home;
let stateFile;
let client;

before(async () => {
  assert.ok(existsSync(binary), `no vantor-mcp at ${binary}`);
  home = mkdtempSync(join(tmpdir(), 'vantor-sdk-'));
  stateFile = seedState(home);
  client = await connect(home);
});

after(async () => {
  await client?.close();
  rmSync(home, { recursive: true, force: true });
});

test('initialize settles on 2024-11-05 and names the server', () => {
  assert.equal(negotiated, '2024-11-05');
  assert.deepEqual(client.getServerVersion(), { name: 'vantor', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
});

test('tools/list gives the five tools with their schemas', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['get_active_task', 'list_tasks', 'add_task', 'complete_task', 'update_task']);
  const add = tools[2];
  assert.equal(add.description, 'Create a new task');
  assert.deepEqual(add.inputSchema.required, ['title']);
  assert.deepEqual(Object.keys(add.inputSchema.properties), ['checklist', 'estimate_minutes', 'list_id', 'notes', 'title', 'url']);
  assert.deepEqual(add.inputSchema.properties.checklist.items, { type: 'string' });
  assert.deepEqual(tools[0].inputSchema, { type: 'object', properties: {}, required: [] });
});

test('the five tools read and change the shared state file', async () => {
  const active = resultOf(await client.callTool({ name: 'get_active_task', arguments: {} }));
  assert.equal(active.id, 'a');
  assert.equal(active.elapsedMinutes, 2);

  const listed = resultOf(await client.callTool({ name: 'list_tasks', arguments: { list_id: 'backlog' } }));
  assert.equal(listed.count, 1);
  assert.equal(listed.tasks[0].id, 'b');

  const created = resultOf(await client.callTool({
    name: 'add_task',
    arguments: { title: 'Ship it', estimate_minutes: 30, checklist: ['build', 'test'], url: 'https://example.org/x' },
  })).created;
  assert.match(created.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(created.checklist, [{ done: false, text: 'build' }, { done: false, text: 'test' }]);
  assert.equal(created.order, 0);

  const updated = resultOf(await client.callTool({ name: 'update_task', arguments: { task_id: created.id, status: 'active', notes: 'going' } })).updated;
  assert.equal(updated.status, 'active');
  assert.equal(updated.notes, 'going');

  const completed = resultOf(await client.callTool({ name: 'complete_task', arguments: { task_id: created.id } })).completed;
  assert.equal(completed.status, 'completed');
  assert.equal(typeof completed.completedAt, 'number');

  // What the desktop application will read back.
  const text = readFileSync(stateFile, 'utf8');
  assert.ok(text.includes('\n  "tasks": {'), 'pretty-printed with two spaces');
  const doc = JSON.parse(text);
  assert.equal(doc.tasks[created.id].status, 'completed');
  assert.equal(doc.tasks[created.id].segments.length, 1);
  assert.notEqual(doc.tasks[created.id].segments[0].end, null);
  assert.deepEqual(doc.days[today].taskIds, ['a', created.id]);
  assert.deepEqual(doc.settings, { theme: 'system', windowOpacity: 0.85 });
  assert.equal(existsSync(stateFile + '.tmp'), false);
});

test('failing calls come back as results with isError', async () => {
  const cases = [
    [{ name: 'complete_task', arguments: { task_id: 'missing' } }, 'Task not found: missing'],
    [{ name: 'update_task', arguments: { task_id: 'a', status: 'Active' } }, 'Invalid status: Active'],
    [{ name: 'add_task', arguments: { notes: 'no title' } }, 'title is required'],
    [{ name: 'no_such_tool', arguments: {} }, 'Unknown tool: no_such_tool'],
  ];
  for (const [params, message] of cases) {
    const r = await client.callTool(params);
    assert.equal(r.isError, true, params.name);
    assert.deepEqual(r.content, [{ type: 'text', text: message }]);
  }
});

test('without a state file every tool fails and nothing is created', async () => {
  const empty = mkdtempSync(join(tmpdir(), 'vantor-sdk-empty-'));
  const c = await connect(empty);
  try {
    for (const name of ['get_active_task', 'list_tasks']) {
      const r = await c.callTool({ name, arguments: {} });
      assert.equal(r.isError, true);
      assert.equal(r.content[0].text, 'State file does not exist');
    }
    const r = await c.callTool({ name: 'add_task', arguments: { title: 'x' } });
    assert.equal(r.content[0].text, 'State file does not exist');
    assert.deepEqual(readdirSync(empty), []);
  } finally {
    await c.close();
    rmSync(empty, { recursive: true, force: true });
  }
});

test('ping is answered with an empty result and notifications with nothing', async () => {
  const errors = [];
  const previous = client.onerror;
  client.onerror = (e) => errors.push(e);
  try {
    assert.deepEqual(await client.ping(), {});
    await client.notification({ method: 'notifications/cancelled', params: { requestId: 999, reason: 'test' } });
    assert.deepEqual(await client.ping(), {});
    // The catalogue still arrives as the answer to its own request.
    assert.equal((await client.listTools()).tools.length, 5);
    assert.deepEqual(errors, []);
  } finally {
    client.onerror = previous;
  }
});
