import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLogClock, MAX_WAITING, WARM_UP_LIMIT_MS } from '../../src/logging/clock.js';
import { fakeTimers } from '../support/fake-timers.mjs';

const T0 = Date.UTC(2026, 11, 16, 18, 30, 5);
const localText = (ms) => new Date(ms).toLocaleTimeString();

// A clock whose warm-up finishes when the test says so.
function rig(warmUp) {
  const timers = fakeTimers();
  let now = T0;
  let finish = null;
  const clock = createLogClock({
    timers, now: () => now, warmUp: warmUp ?? ((done) => { finish = done; }),
  });
  timers.advance(0);
  return { clock, timers, finishWarmUp: () => finish(), setNow: (ms) => { now = ms; } };
}

test('the time text is the browser\'s own default time text', () => {
  const { clock, finishWarmUp } = rig();
  finishWarmUp();
  assert.equal(clock.now(), localText(T0));
});

test('lines captured during the warm-up wait, then get the text of their own moment, in order', () => {
  const { clock, finishWarmUp, setNow } = rig();
  const got = [];
  clock.stamp((ts) => got.push(['a', ts]));
  setNow(T0 + 2000);
  clock.stamp((ts) => got.push(['b', ts]));
  assert.deepEqual(got, []);
  setNow(T0 + 9000);
  finishWarmUp();
  assert.deepEqual(got, [['a', localText(T0)], ['b', localText(T0 + 2000)]]);
  clock.stamp((ts) => got.push(['c', ts]));
  assert.deepEqual(got[2], ['c', localText(T0 + 9000)], 'after the warm-up a line is stamped at once');
});

test('the lines never wait for good', () => {
  const cases = [
    { name: 'the warm-up fails at once', warmUp: () => { throw new Error('no workers'); }, release: () => {} },
    { name: 'the warm-up never ends', release: (r) => r.timers.advance(WARM_UP_LIMIT_MS) },
    {
      name: 'too many lines wait',
      release: (r) => {
        for (let n = 0; n < MAX_WAITING; n += 1) r.clock.stamp(() => {});
      },
    },
  ];
  for (const c of cases) {
    const r = rig(c.warmUp);
    let stamped = null;
    r.clock.stamp((ts) => { stamped = ts; });
    c.release(r);
    assert.equal(stamped, localText(T0), c.name);
  }
});
