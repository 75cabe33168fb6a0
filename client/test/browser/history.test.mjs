// Input history against the real station: stored per field and tab by the
// send gestures, offered in the suggestion pop-ups, recalled with Up/Down.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStation } from '../support/station.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { eventually } from '../support/eventually.mjs';
import { historyFile, writeHistoryFile } from '../support/data-files.mjs';

const ELEVEN = Array.from({ length: 11 }, (_, i) => `QQ${i}AA`);
const SEEDED = {
  unproto_to: [...ELEVEN.slice(0, 10), '<B>X</B>&"'],
  c1_msg: ['C', 'B', 'A'],
};

let station;
let browser;
let page;
let errors;

before(async () => {
  station = await startStation({ settings: { callsign: 'QQ0ZZZ' } });
  writeHistoryFile(station.dataDir, SEEDED);
  browser = await launchBrowser();
  ({ page, errors } = await browser.newPage());
  await page.goto(`${station.url}/`);
  await page.waitForFunction(() => typeof window.showSuggestions === 'function');
});

after(async () => {
  await browser?.close();
  await station?.close();
});

const panelValues = (id) => page.$$eval(`#sug-${id} .sug-item`, (items) => items.map((i) => ({
  data: i.getAttribute('data-val'), text: i.querySelector('.sug-val')?.textContent, markup: i.querySelector('.sug-val b') !== null,
})));

test('the pop-up offers the ten newest entries, oldest on top, markup as text', async () => {
  await page.focus('#unproto-to');
  await page.waitForSelector('#sug-unproto-to.open');
  const items = await panelValues('unproto-to');
  const want = [...ELEVEN.slice(1, 10), '<B>X</B>&"'];
  assert.deepEqual(items.map((i) => i.text), want);
  assert.deepEqual(items.map((i) => i.data), want);
  assert.ok(items.every((i) => !i.markup), 'no entry became markup');
  const del = await page.$eval('#sug-unproto-to .sug-item .sug-del', (d) => ({
    title: d.title, src: d.querySelector('img')?.getAttribute('src'), alt: d.querySelector('img')?.alt,
  }));
  assert.deepEqual(del, { title: 'Remove from history', src: '/redx.png', alt: 'remove' });
});

test('picking an entry fills the field, keeps the focus and closes the pop-up', async () => {
  await page.evaluate(() => {
    window.__picked = 0;
    document.getElementById('unproto-to').addEventListener('valuepicked', () => { window.__picked += 1; });
  });
  await page.focus('#unproto-to');
  await page.waitForSelector('#sug-unproto-to.open');
  await page.click('#sug-unproto-to .sug-item:nth-child(2) .sug-val');
  assert.equal(await page.inputValue('#unproto-to'), ELEVEN[2]);
  assert.equal(await page.evaluate(() => window.__picked), 1);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'unproto-to');
  await page.waitForSelector('#sug-unproto-to:not(.open)', { state: 'attached' });
});

test('the delete mark removes the entry from the pop-up and the station', async () => {
  await page.fill('#unproto-to', '');
  await page.focus('#unproto-via');
  await page.focus('#unproto-to');
  await page.waitForSelector('#sug-unproto-to.open');
  await page.click(`#sug-unproto-to .sug-item[data-val="${ELEVEN[5]}"] .sug-del`);
  assert.equal(await page.inputValue('#unproto-to'), '', 'removing does not pick');
  const shown = (await panelValues('unproto-to')).map((i) => i.text);
  assert.ok(!shown.includes(ELEVEN[5]));
  assert.equal(shown[0], ELEVEN[0], 'the eleventh-newest moves into view');
  await eventually(() => !historyFile(station.dataDir).unproto_to.includes(ELEVEN[5]), { what: 'the removal in history.json' });
  await page.mouse.click(5, 5);
  await page.waitForSelector('#sug-unproto-to:not(.open)', { state: 'attached' });
});

test('send gestures store per field and per tab, and history.json holds what the page shows', async () => {
  await page.fill('#unproto-to', 'qq0tst');
  await page.fill('#unproto-via', 'wide1-1 ');
  await page.fill('#unproto-msg', '  hello <there>  ');
  await page.focus('#unproto-msg');
  await page.keyboard.press('Enter');

  await page.click('.mode-tab[data-tab="0"]');
  await page.fill('#via-input', 'digi1');
  await page.fill('#compose-in', ':c QQ0AAA');
  await page.focus('#compose-in');
  await page.keyboard.press('Enter');

  await page.click('.mode-tab[data-tab="1"]');
  await page.fill('#via-input', '');
  await page.fill('#compose-in', 'second tab line');
  await page.focus('#compose-in');
  await page.keyboard.press('Enter');

  const stored = await eventually(() => {
    const h = historyFile(station.dataDir);
    return h.c2_msg?.length ? h : undefined;
  }, { what: 'the second tab\'s line in history.json' });
  assert.equal(stored.unproto_to.at(-1), 'QQ0TST');
  assert.deepEqual(stored.unproto_via, ['WIDE1-1']);
  assert.deepEqual(stored.unproto_msg, ['hello <there>']);
  assert.deepEqual(stored.c1_via, ['DIGI1']);
  assert.deepEqual(stored.c1_msg, ['C', 'B', 'A', ':c QQ0AAA']);
  assert.deepEqual(stored.c2_msg, ['second tab line']);
  assert.equal(stored.c2_via, undefined, 'an empty path is not stored');

  await page.fill('#unproto-to', '');
  await page.focus('#unproto-msg');
  await page.focus('#unproto-to');
  const shown = (await panelValues('unproto-to')).map((i) => i.text);
  assert.deepEqual(shown, stored.unproto_to.slice(-10));
});

test('Up and Down walk the tab\'s command history and restore the typed text', async () => {
  await page.click('.mode-tab[data-tab="0"]');
  await page.fill('#compose-in', 'typed\nsecond line');
  await page.focus('#compose-in');
  const steps = [];
  for (const key of ['ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowDown']) {
    await page.keyboard.press(key);
    steps.push(await page.inputValue('#compose-in'));
  }
  assert.deepEqual(steps, [':c QQ0AAA', 'A', ':c QQ0AAA', 'typed\nsecond line', 'typed\nsecond line']);
  const caret = await page.$eval('#compose-in', (el) => [el.selectionStart, el.value.length]);
  assert.equal(caret[0], caret[1], 'the caret ends at the end of the text');
});

test('no script errors on the page', () => {
  assert.deepEqual(errors.filter((e) => e.startsWith('page:')), []);
});
