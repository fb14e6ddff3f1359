// What a typical script-language tool server does for one complete_task
// call, for comparison with vantor-mcp: a line loop on stdin that answers
// initialize and tools/call complete_task by reading the whole state file,
// JSON.parse, changing the task, JSON.stringify with two-space indent, and
// writing it back with the same durability (temporary file, fsync, rename,
// fsync of the folder).
import { readFileSync, openSync, writeSync, fsyncSync, closeSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const dir = join(process.env.HOME ?? '.', '.vantor');
const file = join(dir, 'state.json');

function reply(id, result) {
  process.stdout.write(JSON.stringify({ id, jsonrpc: '2.0', result }) + '\n');
}

function completeTask(taskId) {
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  const task = doc.tasks[taskId];
  if (!task) return { content: [{ type: 'text', text: `Task not found: ${taskId}` }], isError: true };
  const now = Date.now();
  const last = task.segments[task.segments.length - 1];
  if (last && last.end === null) last.end = now;
  task.status = 'completed';
  task.completedAt = now;
  const text = JSON.stringify(doc, null, 2);
  const tmp = file + '.tmp';
  const fd = openSync(tmp, 'w');
  writeSync(fd, text);
  fsyncSync(fd);
  closeSync(fd);
  renameSync(tmp, file);
  const dfd = openSync(dir, 'r');
  fsyncSync(dfd);
  closeSync(dfd);
  const elapsed = task.segments.reduce((s, g) => s + ((g.end ?? now) - g.start), 0);
  const summary = { ...task, elapsedMinutes: Math.round(elapsed / 60000) };
  return { content: [{ type: 'text', text: JSON.stringify({ completed: summary }, null, 2) }] };
}

const rl = createInterface({ input: process.stdin, crlfDelay: Infinity });
for await (const line of rl) {
  if (!line.trim()) continue;
  const msg = JSON.parse(line);
  if (msg.method === 'initialize') {
    reply(msg.id, { capabilities: { tools: {} }, protocolVersion: '2024-11-05', serverInfo: { name: 'node', version: '0' } });
  } else if (msg.method === 'tools/call') {
    reply(msg.id, completeTask(msg.params.arguments.task_id));
  }
}
