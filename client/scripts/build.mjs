// Bundles the client into <output folder> under the fixed names the page
// asks for: index.html, assets/index-BIhMyyXl.js with its linked source map,
// and the images. `node scripts/build.mjs <esbuild> <version> <output folder>`:
// the build hands in the esbuild program (Debian's package, so the page is
// built offline) and the program's version, which the page shows.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [esbuild, version, out] = process.argv.slice(2);
if (!esbuild || !version || !out) {
  console.error('usage: node scripts/build.mjs <esbuild> <version> <output folder>');
  process.exit(2);
}
const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = resolve(out);

rmSync(outDir, { recursive: true, force: true });
mkdirSync(join(outDir, 'assets'), { recursive: true });

const bundled = spawnSync(esbuild, [
  join(root, 'src', 'main.js'),
  `--outfile=${join(outDir, 'assets', 'index-BIhMyyXl.js')}`,
  '--bundle',
  '--format=esm',
  '--minify',
  '--sourcemap=linked',
  '--target=es2020',
  '--legal-comments=none',
  '--log-level=warning',
  `--define:VYR_VERSION=${JSON.stringify(version)}`,
], { stdio: 'inherit' });
if (bundled.error) {
  console.error(`cannot run ${esbuild}: ${bundled.error.message}`);
  process.exit(1);
}
if (bundled.status !== 0) process.exit(bundled.status ?? 1);

copyFileSync(join(root, 'index.html'), join(outDir, 'index.html'));
for (const name of readdirSync(join(root, 'public'))) copyFileSync(join(root, 'public', name), join(outDir, name));
