// The static import graph of the client's modules, and the first circle in
// it. The panels of src/app/ import only the ones beneath them; a circle
// would make a module run with the bindings of another still unset.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

// The relative modules one source imports statically (`import ... from`,
// `import '...'`, `export ... from`); dynamic `import()` is left out, since
// it runs after every static import has been evaluated.
export function importsOf(source) {
  const found = [];
  const pattern = /(?:^|[;\n])\s*(?:import|export)\s+(?:[\w*{}\s,$]+?\s+from\s+)?['"](\.{1,2}\/[^'"]+)['"]/g;
  for (const m of source.matchAll(pattern)) found.push(m[1]);
  return found;
}

// A circle as the list of its modules (first one repeated at the end), or
// null. `graph` maps each module to the modules it imports.
export function findCycle(graph) {
  const state = new Map(); // module -> 'open' while on the path, 'done' after
  const path = [];
  const visit = (node) => {
    if (state.get(node) === 'done') return null;
    if (state.get(node) === 'open') return [...path.slice(path.indexOf(node)), node];
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of [...graph.keys()].sort()) {
    const circle = visit(node);
    if (circle) return circle;
  }
  return null;
}

// The graph of every .js file under `folder`, keyed by path relative to it.
export function moduleGraph(folder) {
  const graph = new Map();
  const files = readdirSync(folder, { recursive: true }).filter((f) => f.endsWith('.js'));
  for (const file of files) {
    const from = join(folder, file);
    const targets = importsOf(readFileSync(from, 'utf8')).map((spec) =>
      relative(folder, resolve(dirname(from), spec)));
    graph.set(relative(folder, from), targets);
  }
  return graph;
}
