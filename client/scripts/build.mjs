// Bundles the client into <output folder> (default: dist) under the fixed
// names the page asks for: index.html, assets/index-BIhMyyXl.js with its
// linked source map, and the images.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = resolve(process.argv[2] ?? join(root, 'dist'));

rmSync(outDir, { recursive: true, force: true });
mkdirSync(join(outDir, 'assets'), { recursive: true });

await build({
  entryPoints: [join(root, 'src', 'main.js')],
  outfile: join(outDir, 'assets', 'index-BIhMyyXl.js'),
  bundle: true,
  format: 'esm',
  minify: true,
  sourcemap: 'linked',
  target: ['es2020'],
  legalComments: 'none',
  logLevel: 'warning',
});

copyFileSync(join(root, 'index.html'), join(outDir, 'index.html'));
for (const name of readdirSync(join(root, 'public'))) copyFileSync(join(root, 'public', name), join(outDir, name));
