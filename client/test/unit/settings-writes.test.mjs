import { test } from 'node:test';
import assert from 'node:assert/strict';
import { queueSettingsWrite } from '../../src/settings-writes.js';

// A stored record behind a slow load and save, as the station's commands are.
function slowStore() {
  let stored = { a: 0, b: 0 };
  const pause = () => new Promise((resolve) => setTimeout(resolve, 5));
  return {
    load: async () => { await pause(); return { ...stored }; },
    save: async (record) => { await pause(); stored = record; },
    get: () => stored,
  };
}

test('overlapping load-change-save writes keep each other\'s keys', async () => {
  const store = slowStore();
  const write = (key, value) => queueSettingsWrite(async () => {
    const record = await store.load();
    record[key] = value;
    await store.save(record);
  });
  await Promise.all([write('a', 1), write('b', 2), write('a', 3)]);
  assert.deepEqual(store.get(), { a: 3, b: 2 });
});

test('a failed write reports its error and does not stop the next', async () => {
  const store = slowStore();
  const failed = queueSettingsWrite(async () => { throw new Error('station down'); });
  const next = queueSettingsWrite(async () => {
    const record = await store.load();
    record.b = 9;
    await store.save(record);
    return 'saved';
  });
  await assert.rejects(failed, /station down/);
  assert.equal(await next, 'saved');
  assert.equal(store.get().b, 9);
});
