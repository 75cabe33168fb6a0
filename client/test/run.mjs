// Runs one kind of the client's tests (`node test/run.mjs unit|browser`):
// every *.test.mjs below test/<kind>, through node's test runner.
import { readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';

const kind = process.argv[2];
const here = dirname(fileURLToPath(import.meta.url));
const folder = join(here, kind ?? '');
if (!kind || !['unit', 'browser'].includes(kind)) {
  console.error('usage: node test/run.mjs unit|browser');
  process.exit(2);
}

const files = readdirSync(folder, { recursive: true })
  .filter((name) => name.endsWith('.test.mjs'))
  .sort()
  .map((name) => join(folder, name));
if (files.length === 0) {
  console.error(`no test files under ${folder}`);
  process.exit(1);
}
// Browser tests each start a program and a browser: two at a time at most.
const concurrency = kind === 'browser' ? ['--test-concurrency=2'] : [];
const run = spawnSync(process.execPath, ['--test', ...concurrency, ...files], { stdio: 'inherit' });
process.exit(run.status ?? 1);
