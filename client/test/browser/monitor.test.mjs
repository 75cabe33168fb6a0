// The unproto monitor against the real station and a fake KISS TNC.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Station, launchBrowser, openPage } from '../support/station-run.mjs';
import { FakeKissTnc, CONTROL } from '../support/fake-kiss.mjs';

let browser;
let station;
let tnc;
let page;

before(async () => {
  browser = await launchBrowser();
  tnc = await new FakeKissTnc().start();
  station = await Station.start();
  await station.saveSettings({ callsign: 'QQ0AAA-1', host: '127.0.0.1', port: tnc.port, protocol: 'KISS', autoConnect: false });
  page = await openPage(browser, station);
  await page.click('#connect-btn');
  await page.waitForSelector('#connect-btn.disconnect');
  await tnc.waitForClient();
});

after(async () => {
  await browser?.close();
  await station?.stop();
  await tnc?.stop();
});

const ui = (src, info, digis = []) => ({ dest: 'BEACON', src, digis, control: CONTROL.UI, pid: 0xf0, info, command: true });
const dig = (text) => text.split(',').map((d) => ({ call: d.replace('*', ''), repeated: d.endsWith('*') }));

async function clearMonitor() {
  await page.click('#u-clear');
  await page.waitForFunction(() => document.querySelector('#u-count').textContent === '(0)');
}

async function entries() {
  return page.$$eval('#unproto-data .u-entry', (list) => list.map((e) => ({
    header: e.querySelector('.u-header').textContent,
    via: e.querySelector('.h-via')?.textContent ?? null,
    payload: [...e.querySelectorAll('.u-payload')].map((p) => p.textContent),
  })));
}

async function waitForEntries(n) {
  await page.waitForFunction((count) => document.querySelectorAll('#unproto-data .u-entry').length === count, n);
}

test('a heard UI frame shows its header parts and payload lines', async () => {
  await clearMonitor();
  tnc.sendFrame(ui('QQ0BBB-2', 'first line\r\nsecond', dig('DIGI1*,DIGI2')));
  await waitForEntries(1);
  const parts = await page.$eval('#unproto-data .u-entry .u-header', (h) => ({
    time: h.querySelector('.h-time').textContent,
    src: h.querySelector('.h-src').textContent,
    to: h.querySelector('.h-to').textContent,
    dst: h.querySelector('.h-dst').textContent,
    via: h.querySelector('.h-via').textContent,
    viaData: h.querySelector('.h-via').dataset.via,
    meta: h.querySelector('.h-meta').textContent,
  }));
  assert.match(parts.time, /^\d\d:\d\d:\d\d$/);
  assert.deepEqual({ ...parts, time: undefined }, {
    time: undefined, src: 'QQ0BBB-2', to: 'to', dst: 'BEACON', via: ' via DIGI1* DIGI2', viaData: 'DIGI1 DIGI2',
    meta: 'ctl UI- pid=F0(Text) len 18',
  });
  assert.deepEqual((await entries())[0].payload, ['first line', 'second']);
  assert.equal(await page.textContent('#u-count'), '(1)');
});

test('a payload of markup shows as its characters and runs nothing', async () => {
  await clearMonitor();
  const evil = '<img src=x onerror="window.__ran=1"><b>bold</b>&amp;';
  tnc.sendFrame(ui('QQ0BBB', evil));
  await waitForEntries(1);
  assert.deepEqual((await entries())[0].payload, [evil]);
  assert.equal(await page.$$eval('#unproto-data img, #unproto-data b', (l) => l.length), 0);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
});

test('deduplication folds copies with their repeat marks; off shows every copy', async () => {
  await clearMonitor();
  for (const path of ['DIGI1,DIGI2,DIGI3,DIGI4', 'DIGI1*,DIGI2,DIGI3,DIGI4', 'DIGI1*,DIGI2*,DIGI3*,DIGI4']) {
    tnc.sendFrame(ui('QQ0BBB', 'beacon text', dig(path)));
  }
  // A different payload from the same station is a different frame.
  tnc.sendFrame(ui('QQ0BBB', 'beacon text!', dig('DIGI1')));
  await waitForEntries(4);
  await page.click('#u-dedup-btn');
  await waitForEntries(2);
  assert.equal(await page.getAttribute('#u-dedup-btn', 'class').then((c) => c.includes('active')), true);
  const folded = await entries();
  assert.equal(folded[0].via, ' via DIGI1*,DIGI2*,DIGI3*,DIGI4');
  assert.deepEqual(folded.map((e) => e.payload[0]), ['beacon text', 'beacon text!']);
  assert.equal(await page.textContent('#u-count'), '(2)');
  // A copy heard while deduplicating folds in at once.
  tnc.sendFrame(ui('QQ0BBB', 'beacon text', dig('DIGI1*,DIGI2*,DIGI3*,DIGI4*')));
  await page.waitForFunction(() => document.querySelector('#unproto-data .h-via').textContent === ' via DIGI1*,DIGI2*,DIGI3*,DIGI4*');
  await page.click('#u-dedup-btn');
  await waitForEntries(5);
  assert.deepEqual((await entries()).map((e) => e.via), [
    ' via DIGI1 DIGI2 DIGI3 DIGI4', ' via DIGI1* DIGI2 DIGI3 DIGI4', ' via DIGI1* DIGI2* DIGI3* DIGI4', ' via DIGI1',
    ' via DIGI1* DIGI2* DIGI3* DIGI4*',
  ]);
  // The switch was saved for the next start.
  await assertEventually(() => station.readSettingsFile().deduplicatePackets === false);
});

async function assertEventually(check, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (check()) return;
    } catch {
      // file not written yet
    }
    if (Date.now() > end) assert.fail('condition never held');
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a click on a heard path loads it into the Via box; a drag does not', async () => {
  await clearMonitor();
  await page.fill('#unproto-via', '');
  tnc.sendFrame(ui('QQ0BBB', 'x', dig('wide1-1*,RELAY')));
  await waitForEntries(1);
  const span = page.locator('#unproto-data .h-via.clickable').first();
  const box = await span.boundingBox();
  // A drag across the path selects text and loads nothing.
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.inputValue('#unproto-via'), '');
  await page.evaluate(() => window.getSelection().removeAllRanges());
  await span.click();
  assert.equal(await page.inputValue('#unproto-via'), 'WIDE1-1 RELAY');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'unproto-via');
  assert.equal(await page.getAttribute('#unproto-via-rev', 'data-idle'), '0');
});

test('a UI frame sent from the monitor reaches the TNC and shows as sent', async () => {
  await clearMonitor();
  await page.fill('#unproto-to', 'qq0ccc-2');
  await page.fill('#unproto-via', 'DIGI1, DIGI2');
  await page.fill('#unproto-msg', 'hello <world>');
  await page.click('#unproto-send');
  const frame = await tnc.waitForFrame((f) => f.dest === 'QQ0CCC-2', 'the UI frame');
  assert.deepEqual(
    { src: frame.src, digis: frame.digis, control: frame.control, pid: frame.pid, info: frame.info },
    { src: 'QQ0AAA-1', digis: [{ call: 'DIGI1', repeated: false }, { call: 'DIGI2', repeated: false }], control: 0x13, pid: 0xf0, info: 'hello <world>' },
  );
  await waitForEntries(1);
  const shown = await page.$eval('#unproto-data .u-entry', (e) => ({
    src: e.querySelector('.h-src').textContent,
    meta: e.querySelector('.h-meta').textContent,
    payload: [...e.querySelectorAll('.u-payload.sent')].map((p) => p.textContent),
  }));
  assert.deepEqual(shown, { src: 'QQ0AAA-1', meta: 'ctl UI+ pid=F0(Text) len 13', payload: ['hello <world>'] });
  await page.waitForFunction(() => document.querySelector('#unproto-msg').value === '');
  assert.equal(await page.textContent('#unproto-status'), '');
  await assertEventually(() => {
    const s = station.readSettingsFile();
    return s.unprotoTo === 'QQ0CCC-2' && s.unprotoVia === 'DIGI1, DIGI2';
  });
});

// Frames in bursts the station's event queue takes without falling behind.
async function sendMany(frames) {
  for (let at = 0; at < frames.length; at += 100) {
    for (const f of frames.slice(at, at + 100)) tnc.sendFrame(f);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const atEnd = () => page.$eval('#unproto-data', (b) => b.scrollHeight - b.scrollTop - b.clientHeight <= 2);

async function settled() {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

test('past the cap the monitor keeps the newest 500 entries in order and follows the end', async () => {
  await clearMonitor();
  await sendMany(Array.from({ length: 530 }, (_, n) => ui(`QQ${n % 10}BBB`, `burst ${n}`)));
  await page.waitForFunction(() => document.querySelector('#unproto-data').textContent.includes('burst 529'));
  await page.waitForFunction(() => document.querySelector('#u-count').textContent === '(500)');
  const shown = await entries();
  assert.deepEqual(shown.map((e) => e.payload[0]), Array.from({ length: 500 }, (_, k) => `burst ${k + 30}`));
  await settled();
  assert.equal(await atEnd(), true, 'the newest entry is in view');
  // A switch draws the whole list again, and it still ends at the newest.
  await page.click('#u-simple-btn');
  await page.waitForFunction(() => !document.querySelector('#unproto-data .h-meta'));
  await settled();
  assert.equal(await atEnd(), true, 'the newest entry is in view after a full drawing');
  await page.click('#u-simple-btn');
  await page.waitForFunction(() => document.querySelector('#unproto-data .h-meta'));
});

test('a kept copy that leaves the list hands its place to the next copy', async () => {
  await clearMonitor();
  await page.click('#u-dedup-btn');
  const filler = (from, count) => Array.from({ length: count }, (_, n) => ui('QQ0CCC', `filler ${from + n}`));
  await sendMany([
    ui('QQ0BBB', 'twice heard', dig('DIGI1*')), ...filler(0, 300),
    ui('QQ0BBB', 'twice heard', dig('DIGI2*')), ...filler(300, 200),
    ui('QQ0BBB', 'twice heard', dig('DIGI3*')), ...filler(500, 40),
  ]);
  await page.waitForFunction(() => document.querySelector('#unproto-data').textContent.includes('filler 539'));
  await settled();
  const live = await entries();
  const heir = live.findIndex((e) => e.payload[0] === 'twice heard');
  assert.equal(live.filter((e) => e.payload[0] === 'twice heard').length, 1);
  assert.equal(live[heir - 1].payload[0], 'filler 299');
  assert.equal(live[heir].via, ' via DIGI2*,DIGI3*');
  // The same as a drawing from scratch.
  await page.click('#u-dedup-btn');
  await page.click('#u-dedup-btn');
  await settled();
  await page.waitForFunction((n) => document.querySelectorAll('#unproto-data .u-entry').length === n, live.length);
  assert.deepEqual((await entries()).map((e) => ({ ...e, header: e.header.slice(9) })), live.map((e) => ({ ...e, header: e.header.slice(9) })));
  await page.click('#u-dedup-btn');
});

test('long lines do not wrap; the monitor scrolls sideways to their end', async () => {
  await clearMonitor();
  const digis = dig('QQ0DD1-1*,QQ0DD2-2*,QQ0DD3-3*,QQ0DD4-4*,QQ0DD5-5,QQ0DD6-6,QQ0DD7-7,QQ0DD8-8');
  tnc.sendFrame(ui('QQ0BBB', 'short'));
  tnc.sendFrame(ui('QQ0BBB-15', `long ${'y'.repeat(400)} end`, digis));
  // Enough newer entries that the long one is far from the newest.
  for (let n = 0; n < 80; n += 1) tnc.sendFrame(ui('QQ0CCC', `after ${n}`));
  await waitForEntries(82);
  await page.$eval('#unproto-data', (b) => b.querySelectorAll('.u-entry')[1].scrollIntoView());
  await settled();
  const m = await page.$eval('#unproto-data', (b) => {
    const [short, long] = b.querySelectorAll('.u-entry');
    return {
      clientWidth: b.clientWidth, scrollWidth: b.scrollWidth,
      payloadWidth: long.querySelector('.u-payload').scrollWidth,
      shortHeader: short.querySelector('.u-header').offsetHeight, longHeader: long.querySelector('.u-header').offsetHeight,
      headerWidth: long.querySelector('.u-header').scrollWidth,
    };
  });
  assert.ok(m.headerWidth > m.clientWidth, `the header runs past the monitor's width (${m.headerWidth} px)`);
  assert.equal(m.longHeader, m.shortHeader, 'a long header stays on one line');
  assert.ok(m.payloadWidth > m.clientWidth + 1000);
  assert.ok(m.scrollWidth >= m.payloadWidth, `the monitor scrolls to the end of the line (${m.scrollWidth} < ${m.payloadWidth})`);
});

async function setRawDisplay(on) {
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-overlay.open');
  await page.setChecked('#set-rawkiss', on);
  await page.click('#settings-save');
  await page.waitForSelector('#settings-overlay:not(.open)', { state: 'attached' });
}

test('the raw frame list in the left panel keeps the newest 500 in order past the cap', async () => {
  await clearMonitor();
  await setRawDisplay(true);
  const call = (n) => `Q${String(n).padStart(4, '0')}`;
  await sendMany(Array.from({ length: 530 }, (_, n) => ui(call(n), `raw ${n}`)));
  await page.waitForFunction((last) => document.querySelector('#left-msgs').textContent.includes(last), call(529));
  const shown = await page.$$eval('#left-msgs .left-msg.raw .decoded', (l) => l.map((e) => e.textContent));
  assert.equal(shown.length, 500);
  shown.forEach((text, k) => assert.ok(text.includes(call(k + 30)), `${text} is frame ${k + 30}`));
  await settled();
  assert.equal(await page.$eval('#left-msgs', (b) => b.scrollHeight - b.scrollTop - b.clientHeight <= 2), true);
  await setRawDisplay(false);
});

test('a refused UI send shows the station sentence in the status line', async () => {
  // The link goes away behind the page's back.
  const snap = await (await fetch(`${station.base}/api/state`)).json();
  await station.invoke('kiss_disconnect', { id: snap.connections[0].id });
  await page.fill('#unproto-to', 'QQ0CCC');
  await page.fill('#unproto-msg', 'lost');
  await page.press('#unproto-msg', 'Enter');
  await page.waitForFunction(() => document.querySelector('#unproto-status').textContent !== '');
  assert.equal(await page.textContent('#unproto-status'), '\u2715 Connection not found');
  assert.equal(await page.inputValue('#unproto-msg'), 'lost');
  assert.deepEqual(page.scriptErrors(), []);
});
