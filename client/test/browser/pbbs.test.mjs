// The board console against the real station: badge, greeting, commands,
// hang-up, text-only output and the "admin" log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStation } from '../support/station.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { eventually } from '../support/eventually.mjs';
import { dayLog } from '../support/data-files.mjs';

const BOARD_ON = {
  callsign: 'QQ0SYS',
  messageBoardEnabled: true,
  messageBoardCallsign: 'QQ0BBS',
  messageBoardSsid: 1,
};

async function openPage(station) {
  const browser = await launchBrowser();
  const { page, errors } = await browser.newPage();
  await page.goto(`${station.url}/`);
  await page.waitForFunction(() => typeof window.openPbbsAdmin === 'function');
  return { browser, page, errors };
}

// Short enough to show whole in the listing.
const SUBJECT = '<b>hi</b>&<i>x</i>';

const consoleText = (page) => page.$eval('#pbbs-console', (el) => el.textContent);

async function sendLine(page, line) {
  const before = await consoleText(page);
  await page.fill('#pbbs-input', line);
  await page.press('#pbbs-input', 'Enter');
  return eventually(async () => {
    const now = await consoleText(page);
    return now.length > before.length + line.length + 3 ? now.slice(before.length) : undefined;
  }, { what: `the board's answer to "${line}"` });
}

let station;
let browser;
let page;
let errors;

before(async () => {
  station = await startStation({ settings: BOARD_ON });
  ({ browser, page, errors } = await openPage(station));
});

after(async () => {
  await browser?.close();
  await station?.close();
});

test('with the board enabled the badge shows the users without opening Settings', async () => {
  await page.waitForSelector('#pbbs-indicator:not(.hidden)', { timeout: 3000 });
  await page.waitForFunction(() => document.getElementById('pbbs-indicator').textContent === 'PBBS 0/4', null, { timeout: 3000 });
});

test('opening greets, L lists, markup from the board stays text, B closes', async () => {
  await page.click('#pbbs-indicator');
  await page.waitForSelector('#pbbs-overlay.open');
  const greeting = await eventually(async () => {
    const text = await consoleText(page);
    return text.includes('ENTER COMMAND:') ? text : undefined;
  }, { what: 'the greeting' });
  assert.match(greeting, /Welcome QQ0SYS/);
  assert.match(greeting, /THERE ARE 0 MESSAGES/);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'pbbs-input');

  await sendLine(page, 'S ALL');
  await sendLine(page, SUBJECT);
  await page.fill('#pbbs-input', 'body line');
  await page.press('#pbbs-input', 'Enter');
  const saved = await sendLine(page, '/EX');
  assert.match(saved, /ENTER COMMAND:/);

  const listing = await sendLine(page, 'L');
  assert.ok(listing.startsWith('> L\n'), listing);
  assert.ok(listing.includes(SUBJECT), listing);
  const read = await sendLine(page, 'R 1');
  assert.ok(read.includes(`SUBJECT: ${SUBJECT}`), read);
  assert.equal(await page.$$eval('#pbbs-console *', (els) => els.length), 0, 'the console holds no elements');

  await page.fill('#pbbs-input', 'B');
  await page.press('#pbbs-input', 'Enter');
  await page.waitForSelector('#pbbs-overlay:not(.open)', { state: 'attached' });
});

test('an empty line is shown as "> " and sent', async () => {
  await page.click('#pbbs-indicator');
  await page.waitForFunction(() => document.getElementById('pbbs-console').textContent.includes('ENTER COMMAND:'));
  const before = await consoleText(page);
  assert.ok(!before.includes('> L'), 'a new opening starts with an empty console');
  await page.fill('#pbbs-input', '   ');
  await page.press('#pbbs-input', 'Enter');
  await page.waitForFunction((n) => document.getElementById('pbbs-console').textContent.length > n, before.length);
  assert.equal((await consoleText(page)).slice(before.length, before.length + 3), '> \n');
  await page.click('#close-pbbs');
  await page.waitForSelector('#pbbs-overlay:not(.open)', { state: 'attached' });
});

test('the admin log holds the console lines, stamped', async () => {
  const log = await eventually(() => {
    const text = dayLog(station.dataDir, 'admin');
    return text.includes('] > B') ? text : undefined;
  }, { what: 'the admin log' });
  assert.match(log, /^\[[^\]]+\] > L$/m);
  assert.match(log, /^\[[^\]]+\] > S ALL$/m);
  assert.match(log, /^\[[^\]]+\] ENTER COMMAND: {2}B,J,K,L,R,S,P, or Help >$/m);
  for (const line of log.split('\n').filter(Boolean)) {
    assert.ok(line.startsWith('[') || line.startsWith('  '), `a board line cannot start a log line of its own: ${line}`);
  }
});

test('no script errors on the page', () => {
  assert.deepEqual(errors.filter((e) => e.startsWith('page:')), []);
});

test('with the board disabled the console shows the station\'s refusal', async () => {
  const off = await startStation({ settings: { callsign: 'QQ0SYS' } });
  const other = await openPage(off);
  try {
    await other.page.waitForTimeout(2500);
    assert.ok(await other.page.$('#pbbs-indicator.hidden'), 'the badge stays hidden');
    await other.page.evaluate(() => window.openPbbsAdmin());
    await other.page.waitForFunction(() => document.getElementById('pbbs-console').textContent
      === '*** Message board is not enabled — enable it in Settings first ***\n');
  } finally {
    await other.browser.close();
    await off.close();
  }
});
