// The same work in Node.js for comparison: parse the document written by
// `JSON_BENCH_DUMP=/tmp/doc.json json_bench`, then write it pretty-printed.
//   node node_baseline.js /tmp/doc.json
const fs = require('fs');
const text = fs.readFileSync(process.argv[2] || '/tmp/doc.json', 'utf8');
function time(label, fn, n = 10) {
  fn();
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; i++) fn();
  const ms = Number(process.hrtime.bigint() - t0) / 1e6 / n;
  console.log(`${label}: ${ms.toFixed(1)} ms`);
}
let v;
time('parse', () => { v = JSON.parse(text); });
time('stringify pretty', () => JSON.stringify(v, null, 2));
time('parse + stringify pretty', () => JSON.stringify(JSON.parse(text), null, 2));
