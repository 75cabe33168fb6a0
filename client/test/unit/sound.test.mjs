import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PRESET_NAMES, toneSchedule, volumeFactor } from '../../src/sound/tones.js';

test('the six presets, in the order the settings offer them', () => {
  assert.deepEqual(PRESET_NAMES, ['none', 'ding', 'double', 'chime', 'beep', 'chirp']);
});

test('volume reads as a number limited to 0..100', () => {
  const cases = [[70, 0.7], ['50', 0.5], [150, 1], [-5, 0], ['loud', 0], [undefined, 0], [null, 0], [0, 0]];
  for (const [volume, want] of cases) assert.equal(volumeFactor(volume), want, String(volume));
});

test('silent cases schedule nothing', () => {
  const cases = [['none', 70], ['no-such-preset', 70], ['__proto__', 70], ['toString', 70], ['ding', 0], ['ding', 'x']];
  for (const [name, volume] of cases) assert.deepEqual(toneSchedule(name, volume, 1), [], `${name} at ${volume}`);
});

test('a tone rises to its peak in 12 ms and ends after its duration', () => {
  const [first, second] = toneSchedule('ding', 100, 2);
  assert.deepEqual(first, {
    type: 'sine', freq: 880, sweepTo: null, at: 2, peakAt: 2.012, end: 2.75, stopAt: 2.77, peak: 0.35,
  });
  assert.equal(second.freq, 1760);
  assert.equal(second.peak, 0.25 * 0.35);
});

test('volume above 100 plays as 100; a whisper keeps the minimum peak', () => {
  assert.deepEqual(toneSchedule('beep', 150, 0), toneSchedule('beep', 100, 0));
  assert.equal(toneSchedule('beep', 0.1, 0)[0].peak, 0.0002);
});

test('later tones start at their offset and chirp sweeps', () => {
  const tones = toneSchedule('double', 70, 1);
  assert.deepEqual(tones.map((t) => t.at), [1, 1, 1.18, 1.18]);
  const [chirp] = toneSchedule('chirp', 70, 0);
  assert.equal(chirp.freq, 500);
  assert.equal(chirp.sweepTo, 1250);
  assert.equal(toneSchedule('beep', 70, 0)[0].type, 'square');
});
