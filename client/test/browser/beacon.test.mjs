// The BEACON badge and the checks before a settings save, against the real
// station.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStation } from '../support/station.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { eventually } from '../support/eventually.mjs';
import { settingsFile } from '../support/data-files.mjs';

const BEACON_ON = { callsign: 'QQ0AAA', beaconEnabled: true, beacon: 'hello', beaconDest: 'BEACON', beaconInterval: 30 };

let station;
let browser;
let page;
let errors;

before(async () => {
  station = await startStation({ settings: BEACON_ON });
  browser = await launchBrowser();
  ({ page, errors } = await browser.newPage());
  await page.goto(`${station.url}/`);
  await page.waitForFunction(() => typeof window.openBeaconConfirm === 'function');
});

after(async () => {
  await browser?.close();
  await station?.close();
});

const storedText = () => readFileSync(join(station.dataDir, 'settings.json'), 'utf8');

// Fills the form fields the checks read and presses Save; answers which
// warning opened and its text.
async function pressSave(form) {
  return page.evaluate((f) => {
    const $ = (id) => document.getElementById(id);
    $('set-beacon-enabled').checked = f.beaconOn;
    $('set-beacon').value = f.text;
    $('set-beacon-dest').value = f.dest;
    $('set-mb-enabled').checked = f.boardOn;
    $('set-mb-callsign').value = f.board;
    for (const id of ['beacon-warning', 'mb-warning']) $(id).classList.remove('open');
    let reachedForm = false;
    const after = () => { reachedForm = true; };
    $('settings-save').addEventListener('click', after);
    $('settings-save').click();
    $('settings-save').removeEventListener('click', after);
    const open = ['beacon-warning', 'mb-warning'].filter((id) => $(id).classList.contains('open'));
    const text = open.length ? $(`${open[0]}-msg`).textContent : null;
    $('set-beacon-enabled').checked = false;
    $('set-mb-enabled').checked = false;
    for (const id of ['beacon-warning', 'mb-warning']) $(id).classList.remove('open');
    return { open, text, reachedForm };
  }, form);
}

test('the badge shows the stored beacon without Settings having been opened', async () => {
  await page.waitForSelector('#beacon-indicator:not(.hidden)', { timeout: 3000 });
});

test('Save is stopped with the exact sentence while a check fails', async () => {
  const beaconMsg = {
    both: 'Add a beacon destination and the beacon text, or disable the beacon.',
    text: 'Add beacon text or disable the beacon.',
    dest: 'Add a beacon destination or disable the beacon.',
  };
  const cases = [
    { name: 'beacon without text and destination', beaconOn: true, text: ' ', dest: '', boardOn: false, board: '', open: ['beacon-warning'], msg: beaconMsg.both },
    { name: 'beacon without text', beaconOn: true, text: '', dest: 'BEACON', boardOn: false, board: '', open: ['beacon-warning'], msg: beaconMsg.text },
    { name: 'beacon without destination', beaconOn: true, text: 'hi', dest: ' ', boardOn: false, board: '', open: ['beacon-warning'], msg: beaconMsg.dest },
    { name: 'bad beacon and bad board: only the beacon warning', beaconOn: true, text: '', dest: '', boardOn: true, board: 'X-99', open: ['beacon-warning'], msg: beaconMsg.both },
    { name: 'board without callsign', beaconOn: false, text: '', dest: '', boardOn: true, board: '  ', open: ['mb-warning'],
      msg: 'Enter a board callsign (e.g. QQ0AAA-1) or disable the message board.' },
    { name: 'board SSID 16', beaconOn: false, text: '', dest: '', boardOn: true, board: 'QQ0AAA-16', open: ['mb-warning'],
      msg: '"QQ0AAA-16" is not a valid callsign — use 1-6 letters/numbers with an optional -SSID (0-15), e.g. QQ0AAA-1.' },
    { name: 'board callsign of seven characters', beaconOn: false, text: '', dest: '', boardOn: true, board: 'qq0aaaa', open: ['mb-warning'],
      msg: '"QQ0AAAA" is not a valid callsign — use 1-6 letters/numbers with an optional -SSID (0-15), e.g. QQ0AAA-1.' },
  ];
  for (const c of cases) {
    const before = storedText();
    const got = await pressSave(c);
    assert.deepEqual(got.open, c.open, c.name);
    assert.equal(got.text, c.msg, c.name);
    assert.equal(got.reachedForm, false, `${c.name}: the form's own Save never ran`);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(storedText(), before, `${c.name}: nothing saved`);
  }
});

test('the badge asks before it switches the beacon off', async () => {
  await page.waitForSelector('#beacon-indicator:not(.hidden)', { timeout: 3000 });
  await page.click('#beacon-indicator');
  await page.waitForSelector('#beacon-disable-confirm.open');
  await page.click('#beacon-confirm-cancel');
  await page.waitForSelector('#beacon-disable-confirm:not(.open)', { state: 'attached' });
  const before = settingsFile(station.dataDir);
  assert.equal(before.beaconEnabled, true, 'cancel changes nothing');

  await page.click('#beacon-indicator');
  await page.click('#beacon-confirm-ok');
  await page.waitForSelector('#beacon-disable-confirm:not(.open)', { state: 'attached' });
  await page.waitForSelector('#beacon-indicator.hidden', { state: 'attached' });
  const stored = settingsFile(station.dataDir);
  assert.equal(stored.beaconEnabled, false);
  for (const key of Object.keys(before).filter((k) => k !== 'beaconEnabled')) {
    assert.deepEqual(stored[key], before[key], `${key} is kept`);
  }
  await page.waitForTimeout(2500);
  assert.ok(await page.$('#beacon-indicator.hidden'), 'the badge stays off');
});

test('opening Settings shows the beacon box as stored after a switch-off', async () => {
  await page.evaluate(() => { document.getElementById('set-beacon-enabled').checked = true; });
  await page.click('#settings-btn');
  await page.waitForFunction(() => document.getElementById('set-beacon-enabled').checked === false);
});

// Last: once the checks pass, the form's own Save may store these fields.
test('Save goes through when the checks pass', async () => {
  const cases = [
    { name: 'beacon off, fields empty', beaconOn: false, text: '', dest: '', boardOn: false, board: '' },
    { name: 'beacon complete', beaconOn: true, text: 'hi', dest: 'BEACON', boardOn: false, board: '' },
    { name: 'lower-case board callsign with SSID', beaconOn: false, text: '', dest: '', boardOn: true, board: ' qq0aaa-1 ' },
    { name: 'board callsign without SSID', beaconOn: false, text: '', dest: '', boardOn: true, board: 'QQ0AAA' },
  ];
  for (const c of cases) {
    const got = await pressSave(c);
    assert.deepEqual(got.open, [], c.name);
    assert.equal(got.reachedForm, true, c.name);
  }
});

test('a complete beacon saved from the form is stored switched on', async () => {
  // The saves pressed by the test before are still queued, and each closes
  // the dialog when its turn comes: wait behind them first.
  await page.evaluate(() => window.mergeSaveSettings(() => {}));
  if (!(await page.$('#settings-overlay.open'))) await page.click('#settings-btn');
  await page.waitForSelector('#settings-overlay.open');
  await page.check('#set-beacon-enabled');
  await page.fill('#set-beacon', 'QQ0AAA station on air');
  await page.fill('#set-beacon-dest', 'id');
  await page.fill('#set-beacon-int', '20');
  await page.uncheck('#set-mb-enabled');
  await page.click('#settings-save');
  await page.waitForSelector('#settings-overlay:not(.open)', { state: 'attached' });
  const stored = await eventually(() => {
    const s = settingsFile(station.dataDir);
    return s.beacon === 'QQ0AAA station on air' && s;
  }, { what: 'the beacon text in settings.json' });
  assert.equal(stored.beaconEnabled, true);
  assert.equal(stored.beaconDest, 'ID');
  assert.equal(stored.beaconInterval, 20);
  await page.waitForSelector('#beacon-indicator:not(.hidden)', { timeout: 3000 });
});

test('no script errors on the page', () => {
  assert.deepEqual(errors.filter((e) => e.startsWith('page:')), []);
});
