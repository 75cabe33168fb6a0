// Has clang read every file the fuzz build compiles, with that build's own
// configuration and flags, without generating code: a construct only g++
// accepts fails here, in the test suite, instead of in the next `make fuzz`.
// A full fuzz build instruments everything and takes many CPU-minutes; the
// front end alone is where the two compilers differ.
//   node scripts/check-fuzz-build.mjs BUILD [JOBS]
import { execFileSync, spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [build, jobsArg] = process.argv.slice(2);
if (!build) {
  console.error('usage: node scripts/check-fuzz-build.mjs BUILD [JOBS]');
  process.exit(2);
}
const jobs = Number(jobsArg) || availableParallelism();
const scripts = dirname(fileURLToPath(import.meta.url));

rmSync(build, { recursive: true, force: true });
// No precompiled header: it would have to be built first, and each file
// must stand on its own includes anyway.
execFileSync(join(scripts, 'configure-fuzz.sh'), [build, '-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON'], {
  stdio: 'inherit',
});

// The arguments of a command as CMake writes it (double quotes and
// backslashes around what holds a space, as in a folder's name).
function shellWords(command) {
  const words = [];
  let word = null; // null between words; '' is an empty quoted word
  let quoted = false;
  for (let i = 0; i < command.length; i++) {
    const ch = command[i];
    if (ch === '\\' && i + 1 < command.length) {
      word = (word ?? '') + command[++i];
    } else if (ch === '"') {
      quoted = !quoted;
      word = word ?? '';
    } else if (/\s/.test(ch) && !quoted) {
      if (word !== null) words.push(word);
      word = null;
    } else {
      word = (word ?? '') + ch;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

// Every compile of the core and of the fuzz targets, its output dropped;
// the files every target shares (libFuzzer's main, the registry) once.
const seen = new Set();
const compiles = JSON.parse(readFileSync(join(build, 'compile_commands.json'), 'utf8'))
  .filter((c) => /\/(vyr_core|fuzz_[a-z_]+)\.dir\//.test(c.command))
  .filter((c) => !seen.has(c.file) && seen.add(c.file))
  .map((c) => {
    const args = shellWords(c.command);
    const out = args.indexOf('-o');
    if (out >= 0) args.splice(out, 2);
    return { dir: c.directory, file: c.file, argv: [...args, '-fsyntax-only'] };
  });
if (!compiles.some((c) => c.argv.some((a) => a.includes('fuzz_')))) {
  console.error('check-fuzz-build: the fuzz build has no fuzz target; its configuration changed');
  process.exit(1);
}

const failures = [];
const run = ({ dir, file, argv }) =>
  new Promise((done) => {
    const child = spawn(argv[0], argv.slice(1), { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.on('close', (code) => {
      if (code !== 0) failures.push(`${file}:\n${err}`);
      done();
    });
  });
const queue = [...compiles];
await Promise.all(
  Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    while (queue.length) await run(queue.shift());
  }),
);
if (failures.length) {
  console.error(failures.join('\n'));
  console.error(`check-fuzz-build: clang rejects ${failures.length} of the fuzz build's compiles (above); make fuzz would fail`);
  process.exit(1);
}
console.log(`check-fuzz-build: clang reads all ${compiles.length} compiles of the fuzz build`);
