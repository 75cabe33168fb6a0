import { test } from 'node:test';
import assert from 'node:assert/strict';
import { saveWindowState } from '../../src/app/window-state.js';

// A window that answers the three queries; records what was saved.
function fakeWindow({ maximized = false, size = { width: 900, height: 700 }, position = { x: 40, y: 30 }, fail } = {}) {
  const saved = [];
  const call = async (cmd, args) => {
    if (cmd === fail) throw new Error(`${cmd} failed`);
    if (cmd === 'window|is_maximized') return maximized;
    if (cmd === 'window|outer_size') return size;
    if (cmd === 'window|outer_position') return position;
    if (cmd === 'save_window_state') {
      saved.push(args);
      return null;
    }
    throw new Error(`unexpected ${cmd}`);
  };
  return { call, saved };
}

test('the window state saved for each kind of window', async () => {
  const cases = [
    ['a normal window', {}, [{ width: 900, height: 700, x: 40, y: 30, maximized: false }]],
    ['a maximised window stores zeros', { maximized: true }, [{ width: 0, height: 0, x: 0, y: 0, maximized: true }]],
    ['a 300×200 window stores nothing', { size: { width: 300, height: 200 } }, []],
    ['a window 400 wide and 299 high stores nothing', { size: { width: 400, height: 299 } }, []],
    ['the smallest window that counts', { size: { width: 400, height: 300 } }, [{ width: 400, height: 300, x: 40, y: 30, maximized: false }]],
    ['a hidden window reporting no size', { size: null }, []],
    ['a position that cannot be read stores nothing', { fail: 'window|outer_position' }, []],
  ];
  for (const [name, options, want] of cases) {
    const w = fakeWindow(options);
    await saveWindowState(w.call);
    assert.deepEqual(w.saved, want, name);
  }
});

test('a failed save is not reported to the page', async () => {
  const w = fakeWindow({ fail: 'save_window_state' });
  await assert.doesNotReject(saveWindowState(w.call));
});
