// Lets the browser tests import the page's own TypeScript modules (its
// constants and the record builders of its unit tests) instead of keeping
// copies that drift. Registered by harness.mjs; each .ts file is
// transpiled on load with the project's own TypeScript, types dropped.
import fs from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const hasExtension = /\.[cm]?[jt]sx?$/;

export async function resolve(specifier, context, next) {
  // The page's sources import each other without the extension.
  if (context.parentURL?.endsWith('.ts') && specifier.startsWith('.') && !hasExtension.test(specifier)) {
    return next(`${specifier}.ts`, context);
  }
  return next(specifier, context);
}

export async function load(url, context, next) {
  if (!url.startsWith('file:') || !url.endsWith('.ts')) return next(url, context);
  const fileName = fileURLToPath(url);
  const { outputText } = ts.transpileModule(await fs.readFile(fileName, 'utf8'), {
    fileName,
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  return { format: 'module', source: outputText, shortCircuit: true };
}
