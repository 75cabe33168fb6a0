// Runs the page's inline preview script in a sandbox with a stand-in window,
// so its fake IPC object can be tested without a browser.
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { fakeTimers } from './fake-timers.mjs';

const clientDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export function inlinePreviewScript() {
  const html = readFileSync(join(clientDir, 'index.html'), 'utf8');
  const match = html.match(/<script>([\s\S]*?)<\/script>/);
  if (!match) throw new Error('index.html has no inline script');
  return match[1];
}

export function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    removeItem: (k) => data.delete(k),
    data,
  };
}

// options: search (query text with "?"), storage, ipc (a host object already
// present), entries (how many ".u-entry" elements the monitor shows: a number
// or a function of the time)
export function runPreviewScript({ search = '', storage = memoryStorage(), ipc, entries = 0 } = {}) {
  const timers = fakeTimers();
  const errors = [];
  const loadHandlers = [];
  const sandbox = {
    location: { search },
    localStorage: storage,
    URLSearchParams,
    Map,
    Promise,
    JSON,
    setTimeout: (fn, ms) => timers.setTimeout(fn, ms),
    console: { error: (...a) => errors.push(a), log() {}, warn() {} },
    document: {
      readyState: 'loading',
      querySelector: (sel) => {
        const n = typeof entries === 'function' ? entries(timers.now) : entries;
        return sel === '.u-entry' && n > 0 ? {} : null;
      },
    },
    addEventListener: (type, fn) => {
      if (type === 'load') loadHandlers.push(fn);
    },
  };
  sandbox.window = sandbox;
  if (ipc) sandbox.__VYR_IPC__ = ipc;
  vm.runInNewContext(inlinePreviewScript(), sandbox);
  return {
    window: sandbox,
    timers,
    errors,
    storage,
    load: () => loadHandlers.forEach((fn) => fn()),
  };
}
