import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLogBatcher, MAX_BATCH_BYTES } from '../../src/logging/batch.js';
import { fakeTimers } from '../support/fake-timers.mjs';

// The station's limit on an invoke body (src/web/invoke.h).
const STATION_BODY_LIMIT = 2 * 1024 * 1024;

const bodyOf = (kind, text) => JSON.stringify({ cmd: 'append_log', args: { kind, text } });
const linesLost = (n, why) => `log capture: ${n} line${n === 1 ? '' : 's'} lost (the station did not take them: ${why})`;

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

// A batcher over a stand-in for the station: it refuses a body past its
// limit as the station does, and the next `refusing` calls as if it were
// away, and keeps the log files as `append_log` writes them.
function stationRig(options = {}) {
  const timers = fakeTimers();
  const files = new Map();
  const bodies = [];
  const calls = [];
  const station = { refusing: 0, files, bodies, calls };
  const send = async (kind, text) => {
    const body = bodyOf(kind, text);
    bodies.push(Buffer.byteLength(body));
    calls.push({ kind, text });
    if (Buffer.byteLength(body) > STATION_BODY_LIMIT) throw 'Server error 413';
    if (station.refusing > 0) {
      station.refusing -= 1;
      throw new TypeError('Failed to fetch');
    }
    files.set(kind, (files.get(kind) ?? '') + text + '\n');
    return null;
  };
  const batcher = createLogBatcher(send, { timers, ...options });
  // Lets every due call go out and be answered.
  station.drain = async () => {
    for (let round = 0; round < 1000 && timers.pendingCount; round += 1) {
      timers.advance(100);
      await new Promise((r) => setImmediate(r));
    }
  };
  station.lines = (kind) => (files.get(kind) ?? '').split('\n').slice(0, -1);
  return { batcher, station };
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

test('one call per kind is in flight; what comes meanwhile follows it, after the count of its lines if it failed', async () => {
  for (const [ok, second] of [[true, 'two\nthree'], [false, `${linesLost(1, 'Error: down')}\ntwo\nthree`]]) {
    const { timers, calls, batcher, settle } = rig();
    batcher.add('unproto', 'one');
    timers.advance(100);
    batcher.add('unproto', 'two');
    batcher.add('unproto', 'three');
    timers.advance(500);
    assert.equal(calls.length, 1, 'nothing more while the first call is out');
    await settle(calls[0], ok);
    timers.advance(100);
    assert.deepEqual(calls.map((c) => c.text), ['one', second]);
  }
});

test('every way a call fails puts the count of its lines where they would have been', async () => {
  const cases = [
    { name: 'refused', fail: () => Promise.reject('Server error 413'), why: 'Server error 413' },
    { name: 'thrown', fail: () => { throw new Error('no host'); }, why: 'Error: no host' },
    { name: 'an error answer of two lines', fail: () => Promise.reject('bad\nrequest'), why: 'bad\n  request' },
    { name: 'never answered', fail: () => new Promise(() => {}), why: 'no answer within 1 s' },
  ];
  for (const { name, fail, why } of cases) {
    const timers = fakeTimers();
    const texts = [];
    let failing = true;
    const batcher = createLogBatcher((kind, text) => {
      texts.push(text);
      return failing ? fail() : null;
    }, { timers, flushDelayMs: 100, deadlineMs: 1000 });
    batcher.add('raw', 'lost 1');
    batcher.add('raw', 'lost 2');
    timers.advance(100);
    failing = false;
    batcher.add('raw', 'kept');
    await new Promise((r) => setImmediate(r));
    timers.advance(1100);
    assert.deepEqual(texts, ['lost 1\nlost 2', `${linesLost(2, why)}\nkept`], name);
  }
});

test('a failed call with nothing after it says so in one call of its own, not again and again while the station is away', async () => {
  const { batcher, station } = stationRig();
  station.refusing = Infinity;
  batcher.add('unproto', 'a');
  batcher.add('unproto', 'b');
  await station.drain();
  assert.equal(station.calls.length, 2, 'the lines, then their count once');
  station.refusing = 0;
  await station.drain();
  assert.equal(station.calls.length, 2, 'nothing goes without a line to carry');
  batcher.add('unproto', 'c');
  await station.drain();
  assert.deepEqual(station.lines('unproto'), [linesLost(2, 'TypeError: Failed to fetch'), 'c']);

  station.refusing = 1;
  batcher.add('unproto', 'd');
  await station.drain();
  assert.deepEqual(station.lines('unproto').slice(2), [linesLost(1, 'TypeError: Failed to fetch')]);
});

test('big and small lines in any mix reach the station whole and in order, each body well under its limit', async () => {
  const { batcher, station } = stationRig();
  // 60,000 control characters: 360,000 bytes in a request.
  const big = (n) => `[12:00:00] big ${n} ${'\x01\x02\x1b'.repeat(20000)} end`;
  const sent = ['[12:00:00] small before'];
  for (let n = 0; n < 8; n += 1) sent.push(big(n), `[12:00:00] small ${n} é 😀 "quoted"`);
  for (let n = 0; n < 600; n += 1) sent.push(`[12:00:01] tail ${n}`);
  for (const line of sent) batcher.add('unproto', line);
  await station.drain();
  assert.deepEqual(station.lines('unproto'), sent);
  assert.ok(station.bodies.length > 3, `split into ${station.bodies.length} calls`);
  for (const bytes of station.bodies) assert.ok(bytes <= MAX_BATCH_BYTES + 100, `a body of ${bytes} bytes`);
});

test('a batch is as full as its byte bound allows, counted as the request carries the text', async () => {
  const maxBytes = 64;
  const { batcher, station } = stationRig({ maxBytes });
  const sent = [];
  for (let n = 0; n < 40; n += 1) sent.push(['\x01', 'é', '😀', '"', '\n  a'][n % 5].repeat(1 + (n % 7)) + n);
  for (const line of sent) batcher.add('raw', line);
  await station.drain();
  assert.equal(station.files.get('raw'), `${sent.join('\n')}\n`);
  const carried = (text) => Buffer.byteLength(JSON.stringify(text)) - 2;
  let next = 0;
  for (const [i, { text }] of station.calls.entries()) {
    assert.ok(carried(text) <= maxBytes, `${JSON.stringify(text)} is within the bound`);
    next += text.split('\n').length - (text.match(/\n  /g) ?? []).length;
    if (i < station.calls.length - 1) {
      assert.ok(carried(`${text}\n${sent[next]}`) > maxBytes, `${JSON.stringify(text)} had no room for the next line`);
    }
  }
  assert.equal(next, sent.length);
});

test('a line longer than one call can carry is cut, and says how much of it was left out', async () => {
  const maxBytes = 1000;
  const { batcher, station } = stationRig({ maxBytes });
  // 799 bytes of controls and text, then a pair that would cross 800 bytes
  const long = `${'\x01'.repeat(133)}a😀${'b'.repeat(500)}`;
  batcher.add('raw', 'before');
  batcher.add('raw', long);
  batcher.add('raw', 'after');
  await station.drain();
  const [before, kept, note, after] = station.lines('raw');
  assert.deepEqual([before, after], ['before', 'after']);
  assert.equal(kept, `${'\x01'.repeat(133)}a`, 'cut before the pair, not inside it');
  assert.equal(note, 'log capture: 501 characters of the line above lost (too long for one call to the station)');
});

test('past the bound on lines or bytes waiting, the oldest lines go and the file says how many', async () => {
  const cases = [
    { name: 'lines', options: { maxQueued: 5 }, line: (n) => `l${n}` },
    { name: 'bytes', options: { maxQueuedBytes: 50 }, line: (n) => `l${n}`.padEnd(10, '.') },
  ];
  for (const { name, options, line } of cases) {
    const { timers, calls, batcher, settle } = rig({ maxBatch: 3, ...options });
    batcher.add('unproto', 'first');
    timers.advance(100);
    for (let n = 0; n < 8; n += 1) batcher.add('unproto', line(n));
    await settle(calls[0]);
    timers.advance(0);
    assert.deepEqual(calls[1].text.split('\n'), [
      'log capture: 3 lines lost (the station did not take them in time)', line(3), line(4), line(5),
    ], name);
    await settle(calls[1]);
    timers.advance(99);
    assert.equal(calls.length, 2, 'less than a full batch waits for the next gathering');
    timers.advance(1);
    assert.deepEqual(calls[2].text.split('\n'), [line(6), line(7)], name);
  }
});

test('flushAll sends what waits at once', () => {
  const { calls, batcher } = rig();
  batcher.add('admin', 'a');
  batcher.add('raw', 'b');
  batcher.flushAll();
  assert.deepEqual(calls.map(({ kind, text }) => [kind, text]), [['admin', 'a'], ['raw', 'b']]);
});
