// Preview mode's demo traffic and the event stream's reconnection, in
// Debian's chromium against the real station.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startStation } from '../support/station.mjs';
import { launchBrowser } from '../support/browser.mjs';

let station;
let browser;

async function waitUntil(check, ms) {
  const until = Date.now() + ms;
  while (!check()) {
    if (Date.now() > until) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}
before(async () => {
  station = await startStation();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await station?.close();
});

test('?preview&demo=1 shows the demo frames without the station', async () => {
  const { page, errors } = await browser.newPage();
  const sockets = [];
  page.on('websocket', (ws) => sockets.push(ws.url()));
  await page.goto(station.url + '/?preview&demo=1');
  await page.waitForFunction(() => document.querySelectorAll('#unproto-data .u-entry').length >= 6, null, { timeout: 10000 });
  await page.waitForTimeout(800); // a second seeding would add more
  const entries = await page.locator('#unproto-data .u-entry').allTextContents();
  assert.equal(entries.length, 6);
  assert.match(entries[0], /N0CALL to BEACON/);
  assert.match(entries[0], /net cycle 3 heard DIGI1 DIGI2 DIGI3/);
  assert.match(entries[2], /N4TEST-10 to APRS/);
  assert.equal(await page.textContent('#u-count'), '(6)');
  assert.equal(await page.evaluate(() => window.__VYR_PREVIEW__), true);
  assert.deepEqual(sockets, [], 'in preview the page does not open the event stream');
  if (process.env.VYR_SCREENSHOT_DIR) {
    mkdirSync(process.env.VYR_SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: join(process.env.VYR_SCREENSHOT_DIR, 'preview-demo.png') });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('?preview&demo=2 shows no demo frames', async () => {
  const { page, errors } = await browser.newPage();
  await page.goto(station.url + '/?preview&demo=2');
  await page.waitForTimeout(1500);
  assert.equal(await page.locator('#unproto-data .u-entry').count(), 0);
  assert.equal(await page.evaluate(() => typeof window.__demoSeed), 'undefined');
  assert.deepEqual(errors, []);
  await page.close();
});

test('frame text from the station is shown as text, never as markup', async () => {
  const { page, errors } = await browser.newPage();
  await page.goto(station.url + '/?preview');
  await page.evaluate(() =>
    window.__previewEmit('unproto-frame', {
      source: '<b>N0X</b>', dest: 'CQ', info: '<img src=x onerror="window.__hit=1">', frame_type: 'UI-', sent: false,
    }),
  );
  await page.waitForSelector('#unproto-data .u-entry');
  assert.equal(await page.locator('#unproto-data img, #unproto-data b').count(), 0);
  assert.match(await page.textContent('#unproto-data .u-entry'), /<b>N0X<\/b> CQ UI-/);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the event stream comes back after the station is stopped and started on the same port', async () => {
  const { page, errors } = await browser.newPage();
  const frames = []; // [socket number, text]
  let sockets = 0;
  page.on('websocket', (ws) => {
    const n = ++sockets;
    ws.on('framereceived', ({ payload }) => frames.push([n, String(payload)]));
  });
  await page.goto(station.url + '/');
  const snapshotOn = (n) => frames.some(([socket, text]) => socket === n && text.includes('"type":"snapshot"'));
  await waitUntil(() => snapshotOn(1), 10000);
  // from here on, count the snapshots that reach the page's own listeners
  await page.evaluate(() => {
    window.__seen = [];
    const ipc = window.__VYR_IPC__;
    const id = ipc.transformCallback(({ event }) => window.__seen.push(event));
    ipc.invoke('event|listen', { event: 'web-snapshot', target: { kind: 'Any' }, handler: id });
  });

  await station.stop();
  await page.waitForTimeout(1200); // the page retries meanwhile (500 ms, then 1000 ms later)
  assert.deepEqual(await page.evaluate(() => window.__seen), []);
  await station.start();
  await page.waitForFunction(() => window.__seen.length === 1, null, { timeout: 15000 });
  const snapshots = frames.filter(([, text]) => text.includes('"type":"snapshot"'));
  assert.ok(snapshots.length >= 2);
  assert.ok(snapshots[snapshots.length - 1][0] > snapshots[0][0], 'the later snapshot came on a new socket');
  // the page's commands still reach the station after the restart
  const info = await page.evaluate(() => window.__VYR_IPC__.invoke('web_info'));
  assert.equal(info.mode, 'web');
  // While the station is down the browser itself reports the refused socket
  // and any request the page made meanwhile (the badges ask every 2 s); only
  // the page's own errors count.
  assert.deepEqual(errors.filter((e) => !e.includes('WebSocket') && !e.includes('Failed to load resource')), []);
  await page.close();
});
