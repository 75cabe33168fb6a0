// Monitor colours per theme against the real station, and the alert sounds
// through a recording stand-in of the browser's audio.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStation } from '../support/station.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { settingsFile } from '../support/data-files.mjs';

let station;
let browser;
let page;
let errors;

before(async () => {
  station = await startStation({ settings: { callsign: 'QQ0AAA', theme: 'dark' } });
  browser = await launchBrowser();
  ({ page, errors } = await browser.newPage());
  await page.goto(`${station.url}/`);
  await page.waitForFunction(() => typeof window.openFontColors === 'function');
});

after(async () => {
  await browser?.close();
  await station?.close();
});

const rootVar = (name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
const storedColors = () => settingsFile(station.dataDir).unprotoColors ?? {};

async function setTheme(theme) {
  await page.evaluate((t) => {
    document.getElementById('set-theme').value = t;
    document.documentElement.setAttribute('data-theme', t === 'dark' ? '' : t);
  }, theme);
}

async function openDialog() {
  await page.evaluate(() => window.openFontColors());
  await page.waitForSelector('#fontcolors-overlay.open');
}

async function saveDialog() {
  await page.click('#fontcolors-dialog button.primary');
  await page.waitForSelector('#fontcolors-overlay:not(.open)', { state: 'attached' });
}

const row = (role) => `#fc-rows .fc-row[data-role="${role}"]`;

test('the dialog shows each role at the theme default', async () => {
  await openDialog();
  const rows = await page.$$eval('#fc-rows .fc-row', (els) => els.map((r) => ({
    role: r.dataset.role, hex: r.querySelector('.fc-hex').value, picker: r.querySelector('input[type="color"]').value,
  })));
  assert.deepEqual(rows, [
    { role: 'time', hex: '#E6D080', picker: '#e6d080' },
    { role: 'call', hex: '#33FF33', picker: '#33ff33' },
    { role: 'via', hex: '#008888', picker: '#008888' },
    { role: 'meta', hex: '#008888', picker: '#008888' },
    { role: 'payload', hex: '#00CCCC', picker: '#00cccc' },
    { role: 'connrx', hex: '#00CCCC', picker: '#00cccc' },
  ]);
  assert.equal(await page.textContent(`${row('call')} .fc-label`), 'Source & Destination');
  assert.equal(await page.textContent('#fc-theme-name2'), 'Dark');
  assert.equal(await page.textContent('#fc-s-src'), 'QQ0DDD');
});

test('a bad hex is marked and keeps the colour; leaving the field shows it again', async () => {
  await page.fill(`${row('time')} .fc-hex`, '#12345');
  assert.equal(await page.getAttribute(`${row('time')} .fc-hex`, 'class'), 'fc-hex bad');
  await page.click(`${row('via')} .fc-hex`);
  assert.equal(await page.inputValue(`${row('time')} .fc-hex`), '#E6D080');
  assert.equal(await page.getAttribute(`${row('time')} .fc-hex`, 'class'), 'fc-hex');
});

test('a changed colour is stored for the current theme only and applied', async () => {
  await page.fill(`${row('time')} .fc-hex`, '#ff0000');
  assert.equal(await page.$eval('#fc-s-time', (el) => el.style.color), 'rgb(255, 0, 0)');
  await saveDialog();
  assert.deepEqual(storedColors(), { dark: { time: '#FF0000' } });
  assert.equal(await rootVar('--u-time'), '#ff0000');
});

test('switching themes swaps the overrides before anything is saved', async () => {
  await setTheme('light');
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--u-time') === '');
  await openDialog();
  assert.equal(await page.textContent('#fc-theme-name2'), 'Light');
  assert.equal(await page.inputValue(`${row('time')} .fc-hex`), '#8B6914', 'the light default, not the dark override');
  await page.fill(`${row('payload')} .fc-hex`, '#0000FF');
  await saveDialog();
  assert.deepEqual(storedColors(), { dark: { time: '#FF0000' }, light: { payload: '#0000FF' } });
  assert.equal(await rootVar('--u-payload'), '#0000ff');
  await setTheme('dark');
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--u-time') === '#ff0000'
    && document.documentElement.style.getPropertyValue('--u-payload') === '');
});

test('overrides come back after a reload', async () => {
  await page.reload();
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--u-time').toLowerCase() === '#ff0000');
});

test('a theme back at its defaults leaves no entry; the others stay', async () => {
  await setTheme('light');
  await openDialog();
  await page.click('#fontcolors-dialog button:text-is("Defaults")');
  assert.equal(await page.inputValue(`${row('payload')} .fc-hex`), '#006D8F');
  await saveDialog();
  assert.deepEqual(storedColors(), { dark: { time: '#FF0000' } });
  assert.equal(await rootVar('--u-payload'), '');
  await setTheme('dark');
});

test('cancel keeps the stored colours', async () => {
  await openDialog();
  await page.click(`${row('time')} .fc-reset`);
  assert.equal(await page.inputValue(`${row('time')} .fc-hex`), '#E6D080');
  await page.click('#fontcolors-dialog button:text-is("Cancel")');
  await page.waitForSelector('#fontcolors-overlay:not(.open)', { state: 'attached' });
  assert.deepEqual(storedColors(), { dark: { time: '#FF0000' } });
  assert.equal(await rootVar('--u-time'), '#ff0000');
});

test('no script errors on the page', () => {
  assert.deepEqual(errors.filter((e) => e.startsWith('page:')), []);
});

// Records every tone instead of playing it.
function recordingAudio() {
  window.__tones = [];
  class RecordingContext {
    constructor() { this.state = 'running'; this.currentTime = 0; this.destination = {}; }
    resume() { return Promise.resolve(); }
    createGain() {
      const param = { setValueAtTime() {}, exponentialRampToValueAtTime() {} };
      return { gain: param, connect() {} };
    }
    createOscillator() {
      const tone = { type: 'sine' };
      return {
        set type(t) { tone.type = t; },
        frequency: { setValueAtTime(v) { tone.freq = v; }, exponentialRampToValueAtTime(v) { tone.sweep = v; } },
        connect() {},
        start() { window.__tones.push(tone); },
        stop() {},
      };
    }
  }
  window.AudioContext = RecordingContext;
}

test('each preset plays from the settings\' Test buttons without a script error', async () => {
  const { page: p, errors: errs } = await browser.newPage();
  await p.addInitScript(recordingAudio);
  await p.goto(`${station.url}/`);
  await p.waitForFunction(() => typeof window.openFontColors === 'function');
  await p.click('#settings-btn');
  await p.waitForSelector('#settings-overlay.open');
  const cases = [['none', 0], ['ding', 2], ['double', 4], ['chime', 2], ['beep', 1], ['chirp', 1]];
  for (const [preset, tones] of cases) {
    await p.selectOption('#set-sound-connect', preset);
    await p.evaluate(() => { window.__tones = []; });
    await p.click('.sound-test[data-sound-test="set-sound-connect"]');
    const played = await p.evaluate(() => window.__tones);
    assert.equal(played.length, tones, preset);
  }
  await p.evaluate(() => { window.__tones = []; });
  await p.selectOption('#set-sound-bell', 'chirp');
  await p.click('.sound-test[data-sound-test="set-sound-bell"]');
  assert.deepEqual(await p.evaluate(() => window.__tones), [{ type: 'sine', freq: 500, sweep: 1250 }]);
  assert.deepEqual(errs.filter((e) => e.startsWith('page:')), []);
  await p.close();
});
