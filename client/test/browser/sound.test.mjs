// The Test buttons beside the alert presets, against the real station: a
// stand-in audio context records what the page schedules, since a headless
// browser has nothing to hear.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Station, launchBrowser, openPage } from '../support/station-run.mjs';

let browser;
let station;
let page;

// Installed before the page's own scripts: every oscillator and gain node
// notes the calls made on it into window.audioLog.
function recordingAudio() {
  const log = { contexts: 0, oscillators: [], gains: [] };
  window.audioLog = log;
  const param = () => {
    const calls = [];
    return {
      calls,
      setValueAtTime: (v, t) => calls.push(['set', v, t]),
      exponentialRampToValueAtTime: (v, t) => calls.push(['ramp', v, t]),
    };
  };
  class RecordingContext {
    constructor() {
      log.contexts += 1;
      this.state = 'running';
      this.currentTime = 5;
      this.destination = { name: 'destination' };
    }
    resume() { return Promise.resolve(); }
    createOscillator() {
      const osc = { type: 'sine', frequency: param(), started: null, stopped: null, connected: false };
      osc.connect = () => { osc.connected = true; };
      osc.start = (t) => { osc.started = t; };
      osc.stop = (t) => { osc.stopped = t; };
      log.oscillators.push(osc);
      return osc;
    }
    createGain() {
      const gain = { gain: param(), toDestination: false };
      gain.connect = (node) => { gain.toDestination = node?.name === 'destination'; };
      log.gains.push(gain);
      return gain;
    }
  }
  window.AudioContext = RecordingContext;
  window.webkitAudioContext = RecordingContext;
}

before(async () => {
  browser = await launchBrowser();
  await browser.context.addInitScript(recordingAudio);
  station = await Station.start();
  page = await openPage(browser, station);
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-overlay.open');
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

// Picks the preset and volume, presses the select's Test button and answers
// what was scheduled, rounded so float noise does not matter.
async function pressTest(selectId, preset, volume) {
  await page.selectOption(`#${selectId}`, preset);
  await page.evaluate((v) => {
    const node = document.getElementById('set-sound-volume');
    node.value = String(v);
    node.dispatchEvent(new Event('input', { bubbles: true }));
    window.audioLog.oscillators.length = 0;
    window.audioLog.gains.length = 0;
  }, volume);
  await page.click(`button.sound-test[data-sound-test="${selectId}"]`);
  return page.evaluate(() => {
    const r = (x) => Math.round(x * 10000) / 10000;
    const { oscillators, gains } = window.audioLog;
    return {
      oscillators: oscillators.map((o) => ({
        type: o.type, freq: r(o.frequency.calls[0][1]), started: o.started === null ? null : r(o.started),
        stopped: o.stopped === null ? null : r(o.stopped), connected: o.connected,
      })),
      peaks: gains.map((g) => r(Math.max(...g.gain.calls.map((c) => c[1])))),
      audible: gains.every((g) => g.toDestination),
    };
  });
}

test('each Test button schedules the chosen preset at the chosen volume', async () => {
  // The audio clock reads 5 s; tones start 10 ms later. Peak is the tone's
  // own level times volume/100 times 0.35.
  const cases = [
    {
      select: 'set-sound-connect', preset: 'chime', volume: 40,
      oscillators: [
        { type: 'sine', freq: 659.25, started: 5.01, stopped: 5.53, connected: true },
        { type: 'sine', freq: 880, started: 5.15, stopped: 5.87, connected: true },
      ],
      peaks: [0.126, 0.119],
    },
    {
      select: 'set-sound-bell', preset: 'beep', volume: 100,
      oscillators: [{ type: 'square', freq: 1000, started: 5.01, stopped: 5.17, connected: true }],
      peaks: [0.175],
    },
  ];
  for (const c of cases) {
    const got = await pressTest(c.select, c.preset, c.volume);
    assert.deepEqual(got.oscillators, c.oscillators, c.select);
    assert.deepEqual(got.peaks, c.peaks, c.select);
    assert.equal(got.audible, true, `${c.select}: every tone reaches the speakers`);
  }
});

test('"none" and a silent volume schedule nothing', async () => {
  const cases = [
    ['set-sound-connect', 'none', 70],
    ['set-sound-bell', 'none', 70],
    ['set-sound-bell', 'double', 0],
  ];
  for (const [select, preset, volume] of cases) {
    const got = await pressTest(select, preset, volume);
    assert.deepEqual(got.oscillators, [], `${select} ${preset} at ${volume}`);
    assert.deepEqual(got.peaks, [], `${select} ${preset} at ${volume}`);
  }
});

test('no script errors on the page', () => {
  assert.deepEqual(page.scriptErrors(), []);
});
