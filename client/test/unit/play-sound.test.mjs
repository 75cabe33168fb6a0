import { test } from 'node:test';
import assert from 'node:assert/strict';

// A stand-in for the browser's audio context that records what is scheduled.
class FakeAudioContext {
  static made = [];
  constructor() {
    this.state = 'suspended';
    this.currentTime = 5;
    this.destination = { name: 'out' };
    this.oscillators = [];
    this.resumed = 0;
    FakeAudioContext.made.push(this);
  }
  resume() {
    this.resumed += 1;
    this.state = 'running';
    return Promise.resolve();
  }
  createOscillator() {
    const calls = [];
    const osc = {
      type: 'sine',
      calls,
      frequency: {
        setValueAtTime: (v, t) => calls.push(['freq', v, t]),
        exponentialRampToValueAtTime: (v, t) => calls.push(['sweep', v, t]),
      },
      connect: (node) => { osc.out = node; },
      start: (t) => calls.push(['start', t]),
      stop: (t) => calls.push(['stop', t]),
    };
    this.oscillators.push(osc);
    return osc;
  }
  createGain() {
    const calls = [];
    const gain = {
      calls,
      gain: {
        setValueAtTime: (v, t) => calls.push(['set', v, t]),
        exponentialRampToValueAtTime: (v, t) => calls.push(['ramp', v, t]),
      },
      connect: (node) => { gain.out = node; },
    };
    return gain;
  }
}

globalThis.window = { AudioContext: FakeAudioContext };
const { playSound } = await import('../../src/sound.js');

test('no preset, no volume: no audio context is even made', () => {
  playSound('none', 70);
  playSound('unknown', 70);
  playSound('ding', 0);
  assert.equal(FakeAudioContext.made.length, 0);
});

test('a preset wakes the context and wires every tone to the output', () => {
  playSound('chirp', 50);
  const [ctx] = FakeAudioContext.made;
  assert.ok(ctx, 'a context is made on the first sound');
  assert.equal(ctx.resumed, 1);
  const [osc] = ctx.oscillators;
  const at = 5.01;
  assert.equal(osc.out.out, ctx.destination, 'oscillator -> gain -> output');
  assert.deepEqual(osc.calls.map((c) => c[0]), ['freq', 'sweep', 'start', 'stop']);
  assert.equal(osc.calls[1][1], 1250);
  assert.ok(Math.abs(osc.calls[0][2] - at) < 1e-9);
  const gain = osc.out;
  assert.deepEqual(gain.calls.map((c) => [c[0], c[1]]), [['set', 0.0001], ['ramp', 0.8 * 0.5 * 0.35], ['ramp', 0.0001]]);
});

test('the page shares one context between sounds', () => {
  playSound('beep');
  assert.equal(FakeAudioContext.made.length, 1);
  assert.equal(FakeAudioContext.made[0].oscillators.at(-1).type, 'square');
});
