// What the shell does with a delta text (docs/bridge.md, "Only what
// changed"), written plainly for the page's tests: each run `@I+N` inside
// the top-level `tasks` or `days` becomes the base's members I..I+N-1, cut
// from the base's text. The base text is one the page wrote, so its
// members are JSON.stringify's text of each parsed member.

function membersOf(baseText: string): Record<string, string[]> {
  const doc = JSON.parse(baseText) as Record<string, Record<string, unknown>>;
  const out: Record<string, string[]> = {};
  for (const map of ['tasks', 'days']) {
    const m = doc[map];
    if (m && typeof m === 'object') out[map] = Object.keys(m).map((k) => JSON.stringify({ [k]: m[k] }).slice(1, -1));
  }
  return out;
}

export function expandDelta(delta: string, baseText: string): string {
  const members = membersOf(baseText);
  let out = '';
  let depth = 0;
  let inString = false;
  let lastKey = '';
  let mapAtDepth1 = '';
  for (let i = 0; i < delta.length; i++) {
    const c = delta[i];
    if (inString) {
      out += c;
      if (c === '\\') out += delta[++i];
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') {
      const end = delta.indexOf('"', i + 1);
      if (depth === 1) lastKey = delta.slice(i + 1, end);
      inString = true;
      out += c;
      continue;
    }
    if (c === '{' || c === '[') {
      depth++;
      if (depth === 2) mapAtDepth1 = lastKey;
    } else if (c === '}' || c === ']') depth--;
    if (c === '@') {
      if (depth !== 2 || !members[mapAtDepth1]) throw new Error(`a run outside tasks and days at ${i}`);
      const m = /^@(\d+)\+(\d+)/.exec(delta.slice(i))!;
      const [first, count] = [Number(m[1]), Number(m[2])];
      if (first + count > members[mapAtDepth1].length) throw new Error('a run beyond the base');
      out += members[mapAtDepth1].slice(first, first + count).join(',');
      i += m[0].length - 1;
      continue;
    }
    out += c;
  }
  return out;
}
