// The settings form against the real station: what it shows, what it
// stores on disk, and the reset.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Station, launchBrowser, openPage } from '../support/station-run.mjs';

let browser;
let station;

before(async () => {
  browser = await launchBrowser();
  station = await Station.start();
});

after(async () => {
  await browser?.close();
  await station?.stop();
});

test('the form shows the stored record with timers in tens of milliseconds', async () => {
  await station.saveSettings({
    callsign: 'QQ0AAA', host: '', protocol: 'KISS', autoConnect: false, kissT1Ms: 10000, kissT2Ms: 2500,
    messageBoardCallsign: '', messageBoardPrivacy: false,
  });
  const page = await openPage(browser, station);
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-overlay.open');
  const shown = await page.evaluate(() => Object.fromEntries(
    ['set-call', 'set-kiss-t1', 'set-kiss-t2', 'set-mb-callsign', 'set-protocol'].map((id) => [id, document.getElementById(id).value]),
  ));
  assert.deepEqual(shown, {
    'set-call': 'QQ0AAA', 'set-kiss-t1': '1000', 'set-kiss-t2': '250', 'set-mb-callsign': 'QQ0AAA-1', 'set-protocol': 'KISS',
  });
  assert.equal(await page.isVisible('#kiss-settings-group'), true);
  assert.equal(await page.isVisible('#mb-aliases-row'), false);
  await page.close();
});

test('the protocol box shows the stored protocol and each choice made from its list', async () => {
  await station.saveSettings({ callsign: 'QQ0AAA', host: '', protocol: 'KISS', autoConnect: false });
  const page = await openPage(browser, station);
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-overlay.open');
  const label = () => page.textContent('#cs-protocol-selected .cs-text');
  assert.equal(await label(), 'KISS (Direwolf/TNC)');
  for (const [value, text, port] of [['AGWPE', 'AGWPE (Direwolf/TNC)', '8000'], ['KISS', 'KISS (Direwolf/TNC)', '8001']]) {
    await page.click('#cs-protocol-selected');
    await page.click(`#cs-protocol-options .cs-opt[data-value="${value}"]`);
    assert.equal(await label(), text, value);
    assert.equal(await page.inputValue('#set-protocol'), value);
    assert.equal(await page.inputValue('#set-port'), port);
  }
  assert.deepEqual(page.scriptErrors(), []);
  await page.close();
});

test('saving stores the form on disk and keeps keys the form does not own', async () => {
  await station.saveSettings({ callsign: 'QQ0AAA', protocol: 'KISS', autoConnect: false, windowWidth: 1111 });
  const page = await openPage(browser, station);
  await page.click('#settings-btn');
  await page.waitForSelector('#settings-overlay.open');
  const fills = [
    ['#set-kiss-t1', '150'],
    ['#set-kiss-txdelay', '0'],
    ['#set-mb-callsign', 'qq0aaa-12'],
    ['#set-mb-maxpacket', '500'],
    ['#set-beacon-dest', ''],
    ['#set-app-fontsize', '20'],
  ];
  for (const [sel, value] of fills) {
    if (sel === '#set-app-fontsize') await page.selectOption(sel, value);
    else await page.fill(sel, value);
  }
  await page.check('#set-only-unproto');
  await page.click('#settings-save');
  await page.waitForSelector('#settings-overlay:not(.open)', { state: 'attached' });
  // Only-unproto takes effect at once.
  assert.equal(await page.isVisible('#left-panel'), false);
  assert.ok((await page.getAttribute('#u-only-btn', 'class')).includes('active'));
  await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--app-font-size').trim() === '20px');
  const end = Date.now() + 3000;
  let stored;
  while (Date.now() < end) {
    stored = station.readSettingsFile();
    if (stored.kissT1Ms === 1500) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  const pick = (keys) => Object.fromEntries(keys.map((k) => [k, stored[k]]));
  assert.deepEqual(pick(['kissT1Ms', 'kissTxdelay', 'messageBoardCallsign', 'messageBoardSsid', 'messageBoardMaxPacketSize',
    'beaconDest', 'appFontSize', 'onlyUnproto', 'windowWidth']), {
    kissT1Ms: 1500, kissTxdelay: 30, messageBoardCallsign: 'QQ0AAA', messageBoardSsid: 12, messageBoardMaxPacketSize: 256,
    beaconDest: 'BEACON', appFontSize: 20, onlyUnproto: true, windowWidth: 1111,
  });
  assert.ok(!('maxLines' in stored));
  assert.deepEqual(page.scriptErrors(), []);
  await page.close();
});

test('reset goes through its dialog and restores the stored defaults', async () => {
  await station.saveSettings({ callsign: 'QQ0AAA', kissT1Ms: 4000, onlyUnproto: false });
  const page = await openPage(browser, station);
  await page.click('#settings-btn');
  await page.click('#settings-reset');
  await page.waitForSelector('#reset-overlay.open');
  assert.equal(await page.isVisible('#settings-overlay'), false);
  const stored = station.readSettingsFile();
  assert.equal(stored.kissT1Ms, 10000);
  assert.equal(stored.callsign, '');
  await page.click('#close-reset-overlay');
  await page.waitForSelector('#reset-overlay:not(.open)', { state: 'attached' });
  await page.close();
});
