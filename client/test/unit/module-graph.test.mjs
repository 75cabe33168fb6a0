import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { importsOf, findCycle, moduleGraph } from '../../scripts/module-graph.mjs';

test('static imports are read in every form, dynamic ones and packages are not', () => {
  const cases = [
    ["import { a } from './a.js';", ['./a.js']],
    ["import {\n  a,\n  b,\n} from '../b.js';", ['../b.js']],
    ["import * as s from './s.js';\nimport './side.js';", ['./s.js', './side.js']],
    ["export { x } from './x.js';", ['./x.js']],
    ["const m = await import('./later.js');", []],
    ["import esbuild from 'esbuild';", []],
    ["// the text import x from './y.js' in a comment line", []],
  ];
  for (const [source, expected] of cases) assert.deepEqual(importsOf(source), expected, source);
});

test('a circle is found and named, a ladder has none', () => {
  const ladder = new Map([['tabs', ['monitor', 'state']], ['monitor', ['state']], ['state', []]]);
  assert.equal(findCycle(ladder), null);
  const planted = new Map([...ladder, ['monitor', ['state', 'tabs']]]);
  assert.deepEqual(findCycle(planted), ['monitor', 'tabs', 'monitor']);
  assert.deepEqual(findCycle(new Map([['self', ['self']]])), ['self', 'self']);
});

test("the client's modules import without a circle", () => {
  const src = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');
  const graph = moduleGraph(src);
  assert.ok(graph.get('app/connection.js').includes('app/tabs.js'), 'the graph is read from the sources');
  assert.equal(findCycle(graph), null);
});
