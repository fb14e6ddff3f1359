#!/usr/bin/env node
// Writes the Debian copyright file (machine-readable format 1.0): the
// paragraphs of packaging/copyright.in, then one paragraph for each npm
// package whose code the embedded page carries, with the licence text that
// package ships.
//
//   node page-licenses.mjs --ui <ui folder> --dist <embedded page build>
//                          --template <copyright.in> --out <copyright>
//
// Which packages are in the page is not guessed from package.json: the page
// is built once more into a temporary folder with Vite's licence report on,
// which lists every package the bundler took code from; banner comments
// ("/*! name vX | ... License") add what CSS tools inline (Tailwind's base
// styles). That build must equal the embedded one byte for byte, or the list
// would describe some other page. Versions and licence names come from
// ui/package-lock.json, the texts from node_modules; a bundled package that
// the lock file marks as a development dependency, or that ships no licence
// text, stops the build.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

function die(message) {
  process.stderr.write(`page-licenses: ${message}\n`);
  process.exit(1);
}

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i];
    if (!key.startsWith('--') || i + 1 >= argv.length) die(`bad argument ${key}`);
    args[key.slice(2)] = argv[i + 1];
  }
  for (const k of ['ui', 'dist', 'template', 'out']) if (!args[k]) die(`--${k} is required`);
  return args;
}

function listFiles(dir, base = dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...listFiles(full, base));
    else out.push(path.relative(base, full));
  }
  return out.sort();
}

async function buildWithLicenceReport(uiDir, outDir, reportName) {
  const require = createRequire(path.join(uiDir, 'package.json'));
  const vite = await import(pathToFileURL(require.resolve('vite')).href);
  await vite.build({
    root: uiDir,
    configFile: path.join(uiDir, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true, license: { fileName: reportName } },
  });
}

// The page build in `dist` must be the one these sources and node_modules give.
function sameBuild(dist, rebuilt, reportName) {
  const a = listFiles(dist);
  const b = listFiles(rebuilt).filter((f) => f !== reportName);
  if (a.join('\n') !== b.join('\n'))
    return `its files (${a.join(', ')}) differ from a fresh build's (${b.join(', ')})`;
  for (const f of a)
    if (!fs.readFileSync(path.join(dist, f)).equals(fs.readFileSync(path.join(rebuilt, f))))
      return `${f} differs from a fresh build's`;
  return null;
}

function bannerPackages(dir) {
  const found = new Map();
  for (const f of listFiles(dir)) {
    if (!/\.(css|js)$/.test(f)) continue;
    const text = fs.readFileSync(path.join(dir, f), 'utf8');
    for (const m of text.matchAll(/\/\*!\s*(@?[a-z0-9][\w.\-/]*) v(\d[\w.\-+]*) \| [^|*]*License/g))
      found.set(m[1], m[2]);
  }
  return found;
}

function licenceText(pkgDir, name) {
  const files = fs
    .readdirSync(pkgDir)
    .filter((f) => /^(licen[cs]e|copying)([.-].*)?$/i.test(f))
    .sort();
  if (files.length === 0) die(`${name} ships no licence file in ${pkgDir}`);
  return files.map((f) => fs.readFileSync(path.join(pkgDir, f), 'utf8').replace(/\r\n?/g, '\n').trim()).join('\n\n');
}

function copyrightLines(text, pkgJson, name) {
  const lines = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    // "Copyright (c) 2021 X", "(c) X", "© X"; not "the above copyright notice".
    const m = /^(?:copyright\b\s*(?:\(c\)|©)?|\(c\)|©)\s*(.+)$/i.exec(line);
    if (!m || /copyright notice|copyright holders?\b/i.test(line)) continue;
    const holder = m[1].replace(/^(?:\(c\)|©)\s*/i, '').trim();
    if (holder && !lines.includes(holder)) lines.push(holder);
  }
  if (lines.length) return lines;
  const author = typeof pkgJson.author === 'string' ? pkgJson.author : pkgJson.author?.name;
  return [author ? author : `the authors of ${name}`];
}

// A field value's continuation lines: one leading space, empty lines as ".".
function continuation(text) {
  return text
    .split('\n')
    .map((l) => (l.trim() === '' ? ' .' : ` ${l.replace(/\t/g, '    ').trimEnd()}`))
    .join('\n');
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const uiDir = path.resolve(args.ui);
  const dist = path.resolve(args.dist);
  const lock = JSON.parse(fs.readFileSync(path.join(uiDir, 'package-lock.json'), 'utf8'));
  if (!lock.packages) die('ui/package-lock.json has no "packages" table (lockfileVersion 2 or later is needed)');

  const reportName = 'bundled-licences.json';
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vantor-page-licences-'));
  let bundled;
  try {
    await buildWithLicenceReport(uiDir, tmp, reportName);
    const mismatch = sameBuild(dist, tmp, reportName);
    if (mismatch) die(`the embedded page ${dist} is not the build of ${uiDir}: ${mismatch}; rebuild it (scripts/build.sh)`);
    bundled = new Map(JSON.parse(fs.readFileSync(path.join(tmp, reportName), 'utf8')).map((p) => [p.name, p.version]));
    for (const [name, version] of bannerPackages(tmp)) if (!bundled.has(name)) bundled.set(name, version);
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }

  const paragraphs = [];
  for (const name of [...bundled.keys()].sort()) {
    const key = `node_modules/${name}`;
    const entry = lock.packages[key];
    if (!entry) die(`${name} is in the page but not in ui/package-lock.json`);
    if (entry.dev) die(`${name} is in the page but ui/package-lock.json has it as a development dependency`);
    const pkgDir = path.join(uiDir, key);
    const pkgJson = JSON.parse(fs.readFileSync(path.join(pkgDir, 'package.json'), 'utf8'));
    if (pkgJson.version !== entry.version)
      die(`${name}: node_modules holds ${pkgJson.version}, the lock file ${entry.version}; run npm ci`);
    if (bundled.get(name) !== entry.version)
      die(`${name}: the page was built with ${bundled.get(name)}, the lock file has ${entry.version}`);
    const licence = entry.license ?? pkgJson.license;
    if (typeof licence !== 'string' || !licence) die(`${name} names no licence`);
    const text = licenceText(pkgDir, name);
    paragraphs.push(
      [
        `Files: ui/node_modules/${name}/*`,
        `Copyright: ${copyrightLines(text, pkgJson, name).join('\n ')}`,
        `License: ${licence}`,
        continuation(text),
        `Comment: ${name} ${entry.version}, in the page that usr/bin/vantor embeds.`,
      ].join('\n'),
    );
  }
  if (paragraphs.length === 0) die('the page build reported no packages at all');

  const head = fs.readFileSync(args.template, 'utf8').trimEnd();
  fs.mkdirSync(path.dirname(path.resolve(args.out)), { recursive: true });
  fs.writeFileSync(args.out, `${head}\n\n${paragraphs.join('\n\n')}\n`);
}

main().catch((e) => die(e?.stack ?? String(e)));
