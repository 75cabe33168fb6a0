// Monitor colours per theme against the real station.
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
// The stored overrides per theme; the station writes every role, null where
// the theme's own colour shows.
function storedColors() {
  const map = settingsFile(station.dataDir).unprotoColors ?? {};
  return Object.fromEntries(Object.entries(map).map(([theme, roles]) => [
    theme, Object.fromEntries(Object.entries(roles).filter(([, color]) => color !== null)),
  ]));
}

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
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--u-time') === '#ff0000');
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
  await setTheme('dark');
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
