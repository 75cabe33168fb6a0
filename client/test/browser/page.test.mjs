// The page as the station serves it, in Debian's chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startStation } from '../support/station.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { THEME_COLOURS, rgb } from '../support/themes.mjs';

const ELEMENT_IDS = [
  'app', 'topbar', 'topbar-left', 'conn-area', 'addr-line', 'host', 'port', 'connect-btn', 'badge-row',
  'beacon-indicator', 'pbbs-indicator', 'conn-status', 'topbar-right', 'fullscreen-btn', 'help-btn', 'log-btn',
  'settings-btn', 'main', 'left-panel', 'mode-tabs', 'left-clear', 'tab-content', 'left-msgs', 'retry-indicator',
  'via-area', 'via-input', 'sug-via-input', 'compose', 'compose-in', 'send-btn', 'divider', 'unproto',
  'unproto-header', 'u-count', 'u-simple-btn', 'u-dedup-btn', 'u-only-btn', 'u-clear', 'unproto-data',
  'unproto-via-row', 'unproto-to-area', 'unproto-to', 'sug-unproto-to', 'unproto-via-area', 'unproto-via',
  'sug-unproto-via', 'unproto-via-rev', 'unproto-status', 'unproto-send-row', 'unproto-msg', 'unproto-send',
  'settings-overlay', 'settings-dialog', 'close-settings', 'settings-scroll', 'settings-reset', 'settings-cancel',
  'settings-save', 'fontcolors-overlay', 'fontcolors-dialog', 'fc-s-time', 'fc-s-src', 'fc-s-to', 'fc-s-dst',
  'fc-s-via', 'fc-s-meta', 'fc-s-payload', 'fc-c-msg', 'fc-rows', 'fc-theme-name2', 'reset-overlay',
  'close-reset-overlay', 'beacon-disable-confirm', 'beacon-confirm-ok', 'beacon-confirm-cancel', 'beacon-warning',
  'beacon-dialog', 'beacon-warning-msg', 'mb-warning', 'mb-dialog', 'mb-warning-msg', 'help-overlay', 'help-dialog',
  'help-version', 'close-help', 'pbbs-overlay', 'pbbs-dialog', 'pbbs-clear', 'close-pbbs', 'pbbs-console',
  'pbbs-input-row', 'pbbs-input', 'pbbs-send', 'set-call', 'cs-protocol-selected', 'cs-protocol-options',
  'set-protocol', 'set-host', 'set-port', 'set-autoconnect', 'kiss-settings-group', 'set-kiss-txdelay', 'set-kiss-p',
  'set-kiss-slot', 'set-kiss-t1', 'set-kiss-t2', 'set-kiss-t3', 'set-kiss-kacheck', 'set-kiss-n2', 'set-theme',
  'open-fontcolors', 'set-app-fontsize', 'conn-fontsize-hint', 'set-conn-fontsize', 'unproto-fontsize-hint',
  'set-unproto-fontsize', 'set-dedup', 'set-simple-unproto', 'set-hide-via', 'set-only-unproto', 'set-ignored-dest',
  'set-beacon-enabled', 'set-beacon', 'set-beacon-dest', 'set-beacon-via', 'set-beacon-int', 'set-mb-enabled',
  'set-mb-callsign', 'set-mb-sysops', 'set-mb-privacy', 'mb-aliases-row', 'set-mb-aliases', 'set-mb-maxpacket',
  'set-sound-connect', 'set-sound-bell', 'set-sound-volume', 'set-debugtx', 'set-rawkiss',
];

let station;
let browser;
before(async () => {
  station = await startStation();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await station?.close();
});

async function openPage(path = '/') {
  const { page, errors } = await browser.newPage();
  const response = await page.goto(station.url + path);
  assert.equal(response.status(), 200);
  return { page, errors };
}

test('the page loads in the dark theme with every element and no console error', async () => {
  const { page, errors } = await openPage('/');
  assert.equal(await page.title(), 'Vyr Packet Desktop');
  const missing = await page.evaluate((ids) => ids.filter((id) => !document.getElementById(id)), ELEMENT_IDS);
  assert.deepEqual(missing, []);
  const doubled = await page.evaluate(() => {
    const ids = [...document.querySelectorAll('[id]')].map((el) => el.id);
    return ids.filter((id, i) => ids.indexOf(id) !== i);
  });
  assert.deepEqual(doubled, [], 'every id names one element');
  // the visible face: the top bar, the four tabs, the command line, the monitor
  for (const selector of ['#topbar', '#connect-btn', '#compose-in', '#send-btn', '#unproto-data', '#unproto-msg']) {
    assert.equal(await page.isVisible(selector), true, selector);
  }
  assert.deepEqual(await page.locator('.mode-tab').allTextContents(), ['C1', 'C2', 'C3', 'C4']);
  assert.equal(await page.locator('.mode-tab.active').getAttribute('data-tab'), '0');
  assert.equal(await page.isVisible('#conn-status'), false);
  assert.equal(await page.isVisible('#settings-overlay'), false);
  assert.equal(await page.isVisible('#beacon-indicator'), false);
  assert.equal(await page.locator('.app-logo').evaluate((img) => img.naturalWidth), 35);
  // no attribute, or the empty one the loaded settings give for dark
  assert.ok(['', null].includes(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))));
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), rgb('#0d1117'));
  // the page's own module talks to the station (same origin, so it is not refused)
  const info = await page.evaluate(() => window.__VYR_IPC__.invoke('web_info'));
  // one version number, from the build: the station's and the page's own
  assert.equal(info.version, process.env.VYR_VERSION);
  assert.equal(await page.locator('#help-version').textContent(), `v${process.env.VYR_VERSION}`);
  assert.equal(info.mode, 'web');
  await page.waitForTimeout(300);
  assert.deepEqual(errors, []);
  await page.close();
});

test('each theme applies its own colours', async () => {
  const { page, errors } = await openPage('/');
  const shots = process.env.VYR_SCREENSHOT_DIR;
  if (shots) mkdirSync(shots, { recursive: true });
  const read = () =>
    page.evaluate(() => {
      const style = (sel) => getComputedStyle(document.querySelector(sel));
      const left = document.getElementById('left-msgs');
      const raw = document.createElement('div');
      raw.className = 'raw';
      raw.textContent = 'raw line';
      left.appendChild(raw);
      const colours = {
        bg: style('body').backgroundColor,
        surface: style('#topbar').backgroundColor,
        text: style('body').color,
        green: style('#connect-btn').backgroundColor,
        monitorBg: style('#unproto-data').backgroundColor,
        monitorText: style('#unproto-data').color,
        border: style('#divider').backgroundColor,
        raw: getComputedStyle(raw).color,
        font: style('body').fontSize,
      };
      raw.remove();
      return colours;
    });
  // choosing a theme in Settings recolours the page at once
  await page.evaluate(() => document.getElementById('settings-overlay').classList.add('open'));
  for (const [theme, hexes] of Object.entries(THEME_COLOURS)) {
    await page.selectOption('#set-theme', theme);
    const attr = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    assert.equal(attr, theme === 'dark' ? '' : theme);
    const [bg, surface, text, green, monitorBg, monitorText, border] = hexes.map(rgb);
    assert.deepEqual(await read(), {
      bg, surface, text, green, monitorBg, monitorText, border, raw: rgb('#00cccc'), font: '18px',
    }, theme);
  }
  await page.evaluate(() => document.getElementById('settings-overlay').classList.remove('open'));
  for (const theme of Object.keys(THEME_COLOURS)) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t === 'dark' ? '' : t), theme);
    if (shots) await page.screenshot({ path: join(shots, `theme-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  assert.equal((await read()).bg, rgb('#0d1117'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('static routes: file types, fallbacks to the page, doubled slashes, never a 404', async () => {
  const page = await (await fetch(station.url + '/')).text();
  const script = await (await fetch(station.url + '/assets/index-BIhMyyXl.js')).text();
  const logo = Buffer.from(await (await fetch(station.url + '/vyr-logo.png')).arrayBuffer());
  const cases = [
    ['/', 'text/html; charset=utf-8', page],
    ['/index.html?x=1', 'text/html; charset=utf-8', page],
    ['/assets/index-BIhMyyXl.js', 'text/javascript; charset=utf-8', script],
    ['/assets//index-BIhMyyXl.js', 'text/javascript; charset=utf-8', script],
    ['/assets/index-BIhMyyXl.js.map', 'application/octet-stream', null],
    ['//vyr-logo.png', 'image/png', logo],
    ['/redx.png', 'image/png', null],
    ['/vyr-icon.svg', 'image/svg+xml', null],
    ['/index-BIhMyyXl.js', 'text/html; charset=utf-8', page],
    ['/assets', 'text/html; charset=utf-8', page],
    ['/assets/', 'text/html; charset=utf-8', page],
    ['/INDEX.HTML', 'text/html; charset=utf-8', page],
    ['/vyr%2Dlogo.png', 'text/html; charset=utf-8', page],
    ['/index.html/', 'application/octet-stream', page],
    ['/api/state/', 'text/html; charset=utf-8', page],
    ['/api/logs/', 'text/html; charset=utf-8', page],
    ['/no/such/file.txt', 'text/html; charset=utf-8', page],
  ];
  for (const [path, type, body] of cases) {
    const res = await fetch(station.url + path);
    assert.equal(res.status, 200, path);
    assert.equal(res.headers.get('content-type'), type, path);
    assert.equal(res.headers.get('cache-control'), 'no-cache', path);
    if (Buffer.isBuffer(body)) assert.ok(Buffer.from(await res.arrayBuffer()).equals(body), path);
    else if (body !== null) assert.equal(await res.text(), body, path);
  }
  assert.ok(script.trimEnd().endsWith('\n//# sourceMappingURL=index-BIhMyyXl.js.map'));
  const map = await (await fetch(station.url + '/assets/index-BIhMyyXl.js.map')).json();
  assert.ok(map.sources.some((s) => s.endsWith('src/transport.js')));
});

test('the markup keeps its own small behaviours and layout rules', async () => {
  const { page, errors } = await openPage('/');
  await page.evaluate(() => document.getElementById('settings-overlay').classList.add('open'));

  // font-size offsets: out of range on leaving the field
  for (const id of ['#set-conn-fontsize', '#set-unproto-fontsize']) {
    for (const [typed, kept] of [['-9', '-2'], ['9', '5'], ['-5', '-5'], ['3', '3'], ['-6', '-2'], ['6', '5']]) {
      await page.fill(id, typed);
      await page.locator(id).blur();
      assert.equal(await page.inputValue(id), kept, `${id} ${typed}`);
    }
  }

  // the public-aliases row follows the privacy checkbox
  assert.equal(await page.isVisible('#mb-aliases-row'), false);
  await page.locator('#set-mb-privacy').scrollIntoViewIfNeeded();
  await page.check('#set-mb-privacy');
  assert.equal(await page.isVisible('#mb-aliases-row'), true);
  await page.uncheck('#set-mb-privacy');
  assert.equal(await page.isVisible('#mb-aliases-row'), false);

  // typed callsigns are upper-cased
  await page.locator('#set-call').scrollIntoViewIfNeeded();
  await page.fill('#set-call', 'n0abc');
  assert.equal(await page.inputValue('#set-call'), 'N0ABC');

  // the warnings open above the settings dialog, and their OK closes them
  for (const id of ['beacon-warning', 'mb-warning']) {
    await page.evaluate((w) => document.getElementById(w).classList.add('open'), id);
    const atCentre = await page.evaluate(() => {
      const el = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
      return el.closest('.overlay')?.id;
    });
    assert.equal(atCentre, id);
    await page.click(`#${id} button`);
    assert.equal(await page.isVisible(`#${id}`), false);
  }
  await page.evaluate(() => document.getElementById('settings-overlay').classList.remove('open'));

  // text can be selected in the transcript and the monitor only
  const selectable = await page.evaluate(() =>
    ['#left-msgs', '#unproto-data', '#topbar', '#mode-tabs', '#unproto-header', '#help-dialog'].map(
      (sel) => getComputedStyle(document.querySelector(sel)).userSelect,
    ),
  );
  assert.deepEqual(selectable, ['text', 'text', 'none', 'none', 'none', 'none']);

  // the badges stay in the middle of the window whatever the sides hold
  await page.evaluate(() => {
    document.getElementById('beacon-indicator').classList.remove('hidden');
    document.getElementById('pbbs-indicator').classList.remove('hidden');
  });
  const middle = () =>
    page.evaluate(() => {
      const r = document.getElementById('badge-row').getBoundingClientRect();
      return Math.abs(r.left + r.width / 2 - document.documentElement.clientWidth / 2);
    });
  assert.ok((await middle()) < 1);
  await page.evaluate(() => {
    // one long word: the left column cannot wrap it
    document.getElementById('connect-btn').textContent = 'N0CALL'.repeat(60);
  });
  assert.ok((await middle()) < 1);
  assert.deepEqual(errors, []);
  await page.close();
});
