// Session tabs and the command line against the real station and a fake
// KISS TNC that plays the remote station.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Station, launchBrowser, openPage } from '../support/station-run.mjs';
import { FakeKissTnc, CONTROL, PF, rr } from '../support/fake-kiss.mjs';

let browser;
let station;
let tnc;
let page;

before(async () => {
  browser = await launchBrowser();
  tnc = await new FakeKissTnc().start();
  station = await Station.start();
  // A short T1 and few retries so the retry countdown shows quickly.
  await station.saveSettings({
    callsign: 'QQ0AAA', host: '127.0.0.1', port: tnc.port, protocol: 'KISS', autoConnect: false,
    kissT1Ms: 1500, kissN2Max: 3,
  });
  page = await openPage(browser, station);
});

after(async () => {
  await browser?.close();
  await station?.stop();
  await tnc?.stop();
});

const lines = () => page.$$eval('#left-msgs .left-msg', (l) => l.map((e) => `${e.className.replace('left-msg ', '')}:${e.textContent}`));
const lastLine = async () => (await lines()).at(-1);

async function typeLine(text) {
  await page.fill('#compose-in', text);
  await page.press('#compose-in', 'Enter');
}

async function waitForLine(text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#left-msgs .left-msg')].some((e) => e.textContent === t), text);
}

// The remote station's answers: responses from QQ0CCC to QQ0AAA.
const fromRemote = (control, extra = {}) => ({ dest: 'QQ0AAA', src: 'QQ0CCC', control, command: false, ...extra });

test('lines refused before anything is connected', async () => {
  const cases = [
    ['hello', 'sys:Not connected', 'hello'],
    [':c QQ0CCC', 'sys:Not connected to TNC', ''],
  ];
  for (const [typed, shown, left] of cases) {
    await typeLine(typed);
    await page.waitForFunction((t) => {
      const all = document.querySelectorAll('#left-msgs .left-msg');
      return all.length && `sys:${all[all.length - 1].textContent}` === t;
    }, shown);
    await page.waitForFunction((v) => document.querySelector('#compose-in').value === v, left);
  }
  await page.click('#connect-btn');
  await page.waitForSelector('#connect-btn.disconnect');
  await tnc.waitForClient();
  await typeLine('hello');
  await waitForLine('Not connected to any station. Use :c CALLSIGN');
});

test(':c opens a session; the UA makes the tab connected with its label', async () => {
  await page.fill('#via-input', '');
  await typeLine(':c qq0ccc');
  const sabm = await tnc.waitForFrame((f) => (f.control & ~PF) === CONTROL.SABM, 'SABM');
  assert.deepEqual({ dest: sabm.dest, src: sabm.src, poll: Boolean(sabm.control & PF) }, { dest: 'QQ0CCC', src: 'QQ0AAA', poll: true });
  await waitForLine('Connecting to qq0ccc...');
  assert.equal(await page.getAttribute('.mode-tab[data-tab="0"] .conn-dot', 'class'), 'conn-dot yellow');
  tnc.sendFrame(fromRemote(CONTROL.UA | PF));
  await waitForLine('Connected to QQ0CCC');
  assert.equal(await page.textContent('.mode-tab[data-tab="0"] .remote-label'), ' - QQ0CCC');
  assert.equal(await page.getAttribute('.mode-tab[data-tab="0"] .conn-dot', 'class'), 'conn-dot green');
  assert.equal(await page.inputValue('#compose-in'), '');
});

test('a typed line goes out as an I-frame, shows as sent, and its ack shows', async () => {
  await typeLine('hello there');
  const iframe = await tnc.waitForFrame((f) => (f.control & 1) === 0, 'I-frame');
  assert.deepEqual({ control: iframe.control, pid: iframe.pid, info: iframe.info }, { control: 0x00, pid: 0xf0, info: 'hello there\r' });
  await waitForLine('hello there');
  assert.equal(await lastLine(), 'tx:hello there');
  await page.waitForFunction(() => document.querySelector('#retry-indicator').textContent.startsWith('\u23F3 Retry 0/3: hello there ('));
  tnc.sendFrame(fromRemote(rr(1)));
  await page.waitForFunction(() => document.querySelector('#retry-indicator').textContent === '\u2713 ACK');
  assert.equal(await page.getAttribute('#retry-indicator', 'class'), 'retry-indicator show');
  // The remote's echo of our line is not shown; its next line is.
  tnc.sendFrame(fromRemote(0x00 | (1 << 5), { command: true, pid: 0xf0, info: 'hello there\r' }));
  tnc.sendFrame(fromRemote(0x02 | (1 << 5), { command: true, pid: 0xf0, info: 'welcome <b>in</b>\r' }));
  await waitForLine('welcome <b>in</b>\n');
  assert.deepEqual((await lines()).slice(-2), ['tx:hello there', 'rx:welcome <b>in</b>\n']);
});

test('the retry countdown appears when the remote stays silent', async () => {
  await typeLine('anyone');
  await tnc.waitForFrame((f) => (f.control & 1) === 0 && f.info === 'anyone\r', 'second I-frame');
  await page.waitForFunction(() => document.querySelector('#retry-indicator').textContent.startsWith('\u23F3 Retry 1/3: anyone ('),
    null, { timeout: 8000 });
  assert.equal(await page.$eval('#retry-indicator', (e) => e.style.color), 'rgb(0, 204, 0)');
  // A second line while the first is unacknowledged is refused.
  await typeLine('too soon');
  await waitForLine('Send failed: Frame in flight');
  assert.equal(await page.inputValue('#compose-in'), 'too soon');
  // The remote answers the poll and acknowledges.
  tnc.sendFrame(fromRemote(rr(2, true)));
  await page.waitForFunction(() => document.querySelector('#retry-indicator').textContent === '\u2713 ACK', null, { timeout: 8000 });
});

test(':d disconnects the tab', async () => {
  await page.fill('#compose-in', '');
  await typeLine(':d');
  const disc = await tnc.waitForFrame((f) => (f.control & ~PF) === CONTROL.DISC, 'DISC');
  assert.equal(disc.dest, 'QQ0CCC');
  await waitForLine('Disconnecting...');
  tnc.sendFrame(fromRemote(CONTROL.UA | PF));
  // The tab is marked once the command's answer is back, which may come
  // after the DISC reached the TNC.
  await page.waitForFunction(() => document.querySelector('.mode-tab[data-tab="0"] .remote-label').textContent === '');
  assert.equal(await page.getAttribute('.mode-tab[data-tab="0"] .conn-dot', 'class'), 'conn-dot gray');
  await typeLine('after');
  await waitForLine('Not connected to any station. Use :c CALLSIGN');
  assert.deepEqual(page.scriptErrors(), []);
});
