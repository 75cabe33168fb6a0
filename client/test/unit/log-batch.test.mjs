import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLogBatcher } from '../../src/logging/batch.js';
import { fakeTimers } from '../support/fake-timers.mjs';

// A batcher over fake timers whose calls are recorded and settled by hand.
function rig(options = {}) {
  const timers = fakeTimers();
  const calls = []; // {kind, text, resolve, reject}
  const send = options.send ?? ((kind, text) => new Promise((resolve, reject) => calls.push({ kind, text, resolve, reject })));
  const batcher = createLogBatcher(send, { timers, flushDelayMs: 100, deadlineMs: 1000, ...options });
  const settle = async (call, ok = true) => {
    if (ok) call.resolve(null);
    else call.reject(new Error('down'));
    await new Promise((r) => setImmediate(r));
  };
  return { timers, calls, batcher, settle };
}

test('lines gathered over the delay leave as one call per kind, joined by line ends in order', () => {
  const { timers, calls, batcher } = rig();
  batcher.add('unproto', '[1] a');
  batcher.add('connected', '[1] RX: hi\n  more');
  batcher.add('unproto', '[2] b');
  timers.advance(99);
  assert.equal(calls.length, 0);
  timers.advance(1);
  assert.deepEqual(calls.map(({ kind, text }) => ({ kind, text })), [
    { kind: 'unproto', text: '[1] a\n[2] b' },
    { kind: 'connected', text: '[1] RX: hi\n  more' },
  ]);
});

test('one call per kind is in flight; what comes meanwhile follows it, whether it succeeded or failed', async () => {
  for (const ok of [true, false]) {
    const { timers, calls, batcher, settle } = rig();
    batcher.add('unproto', 'one');
    timers.advance(100);
    batcher.add('unproto', 'two');
    batcher.add('unproto', 'three');
    timers.advance(500);
    assert.equal(calls.length, 1, 'nothing more while the first call is out');
    await settle(calls[0], ok);
    timers.advance(100);
    assert.deepEqual(calls.map((c) => c.text), ['one', 'two\nthree']);
  }
});

test('a call that never settles is given up at its deadline', () => {
  const { timers, calls, batcher } = rig();
  batcher.add('raw', 'stuck');
  timers.advance(100);
  batcher.add('raw', 'next');
  timers.advance(999);
  assert.equal(calls.length, 1);
  timers.advance(101);
  assert.deepEqual(calls.map((c) => c.text), ['stuck', 'next']);
});

test('a send that throws loses its lines but not the later ones', () => {
  const timers = fakeTimers();
  const sent = [];
  let fail = true;
  const batcher = createLogBatcher((kind, text) => {
    if (fail) throw new Error('no host');
    sent.push(text);
  }, { timers, flushDelayMs: 100 });
  batcher.add('raw', 'lost');
  timers.advance(100);
  fail = false;
  batcher.add('raw', 'kept');
  timers.advance(100);
  assert.deepEqual(sent, ['kept']);
});

test('a backlog goes in bounded calls, a full one without waiting; past the bound the oldest lines go and the file says how many', async () => {
  const { timers, calls, batcher, settle } = rig({ maxBatch: 3, maxQueued: 5 });
  batcher.add('unproto', 'first');
  timers.advance(100);
  for (let n = 0; n < 8; n += 1) batcher.add('unproto', `l${n}`);
  await settle(calls[0]);
  timers.advance(0);
  assert.deepEqual(calls[1].text.split('\n'), [
    'log capture: 3 lines lost (the station did not take them in time)', 'l3', 'l4', 'l5',
  ]);
  await settle(calls[1]);
  timers.advance(99);
  assert.equal(calls.length, 2, 'less than a full batch waits for the next gathering');
  timers.advance(1);
  assert.deepEqual(calls[2].text.split('\n'), ['l6', 'l7']);
});

test('flushAll sends what waits at once', () => {
  const { calls, batcher } = rig();
  batcher.add('admin', 'a');
  batcher.add('raw', 'b');
  batcher.flushAll();
  assert.deepEqual(calls.map(({ kind, text }) => [kind, text]), [['admin', 'a'], ['raw', 'b']]);
});
