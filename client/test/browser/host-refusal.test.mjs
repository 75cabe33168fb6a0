// Opened under a name the router gives the machine (radio.lan), the page
// loads but the station answers none of its requests: the page must say so,
// with the station's sentence naming the addresses that do work.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { Station, launchBrowser } from '../support/station-run.mjs';

test('a page opened under a LAN name shows the refusal and the working address', async () => {
  const browser = await launchBrowser({ args: ['--host-resolver-rules=MAP radio.lan 127.0.0.1'] });
  const station = await Station.start();
  try {
    const { page } = await browser.newPage();
    page.setDefaultTimeout(10000);
    await page.goto(`http://radio.lan:${station.run.port}/`);
    const sentence = 'Request refused: the Host header does not name this station. Open the client at ' +
      `http://127.0.0.1:${station.run.port}/; this machine's own name and localhost work as well.`;
    await page.waitForFunction((s) => document.querySelector('#left-msgs').textContent.includes(s), sentence);
    // Said once, however many of the page's requests were refused.
    await page.waitForTimeout(500);
    const shown = await page.$$eval('#left-msgs .sys', (nodes) => nodes.map((n) => n.textContent));
    assert.equal(shown.filter((t) => t.includes('Request refused')).length, 1, shown.join('\n'));
    if (process.env.VYR_SCREENSHOT_DIR) await page.screenshot({ path: join(process.env.VYR_SCREENSHOT_DIR, 'host-refusal.png') });

    // Opened by the address it names, the page works and says nothing of it.
    const { page: good } = await browser.newPage();
    await good.goto(`http://127.0.0.1:${station.run.port}/`);
    await good.waitForFunction(() => document.querySelector('#conn-status')?.textContent.includes('Disconnected'));
    assert.equal(await good.evaluate(() => typeof (window.__VYR_IPC__.invoke)), 'function');
    assert.deepEqual(await good.evaluate(() => window.__VYR_IPC__.invoke('web_info').then((v) => v.mode)), 'web');
    assert.equal((await good.textContent('#left-msgs')).includes('Request refused'), false);
  } finally {
    await station.stop();
    await browser.close();
  }
});
