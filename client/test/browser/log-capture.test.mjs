// The page's own log lines against the real station and a fake KISS TNC:
// monitor frames, a connected-mode conversation, script errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStation } from '../support/station.mjs';
import { launchBrowser } from '../support/browser.mjs';
import { eventually } from '../support/eventually.mjs';
import { dayLog } from '../support/data-files.mjs';
import { FakeKissTnc } from '../support/fake-kiss.mjs';
import { FakeAgwServer, agwFrame } from '../support/fake-agw.mjs';

const STAMP = String.raw`\[[^\]\n]+\]`;

// Controls a received text may carry to end a line or drive a terminal, and
// how the logs show them.
const CONTROLS = [
  ['\x0b', '\\x0b'], ['\x0c', '\\x0c'], ['\x1b[2K', '\\x1b[2K'], ['\x1b]0;title\x07', '\\x1b]0;title\\x07'],
  ['\x7f', '\\x7f'], ['\u0085', '\\u0085'], ['\u009b', '\\u009b'], ['\u2028', '\\u2028'], ['\u2029', '\\u2029'],
];
const FORGING = CONTROLS.map(([c]) => `<${c}>`).join('');
const ESCAPED = CONTROLS.map(([, e]) => `<${e}>`).join('');
// Any of them, or a carriage return, left in a log line.
const RAW_CONTROL = /[\x00-\x08\x0a-\x1f\x7f-\x9f\u2028\u2029]/;

function assertNoControls(log) {
  for (const line of log.split('\n')) assert.doesNotMatch(line, RAW_CONTROL, JSON.stringify(line));
}

let station;
let tnc;
let remote; // the station QQ0BBB behind the fake TNC
let browser;
let page;
let errors;

const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__VYR_IPC__.invoke(c, a), [cmd, args]);

function logHas(kind, pattern, timeout = 5000) {
  return eventually(() => {
    const text = dayLog(station.dataDir, kind);
    return pattern.test(text) ? text : undefined;
  }, { what: `${pattern} in the ${kind} log`, timeout });
}

before(async () => {
  tnc = await new FakeKissTnc().start();
  remote = tnc.answerAs('QQ0BBB');
  const tncPort = tnc.port;
  station = await startStation({ settings: { callsign: 'QQ0AAA', host: '127.0.0.1', port: tncPort, protocol: 'KISS' } });
  browser = await launchBrowser();
  ({ page, errors } = await browser.newPage());
  await page.goto(`${station.url}/`);
  await page.waitForFunction(() => typeof window.logTo === 'function');
  await logHas('raw', /log capture: listening session-disconnected/);
  await invoke('kiss_connect', { id: 'logtest', label: 'test', host: '127.0.0.1', port: tncPort, callsign: 'QQ0AAA', ssid: 0 });
  await tnc.waitForClient();
});

after(async () => {
  await browser?.close();
  await station?.close();
  await tnc?.stop();
});

test('every page load announces its six subscriptions', async () => {
  const raw = dayLog(station.dataDir, 'raw');
  for (const name of ['unproto-frame', 'session-iframe', 'session-sent', 'session-connecting', 'session-connected', 'session-disconnected']) {
    assert.match(raw, new RegExp(`^log capture: listening ${name}$`, 'm'));
  }
});

test('a received frame is logged to unproto with its header', async () => {
  remote.sendUi('CQ', 'hello from the fake');
  const log = await logHas('unproto', /hello from the fake/);
  assert.match(log, new RegExp(`^${STAMP} radio: fm QQ0BBB[^\\n]* QQ0BBB to CQ UI[^\\n]* hello from the fake$`, 'm'));
});

test('controls in a received frame reach the unproto log escaped', async () => {
  remote.sendUi('CQ', `kiss ${FORGING} end`);
  const log = await logHas('unproto', /kiss <.* end/);
  assert.ok(log.includes(`kiss ${ESCAPED} end`), log);
  assertNoControls(log);
});

test('a burst of frames larger than one request body reaches the unproto log whole and in order', async () => {
  // 60,000 control bytes: six bytes each in the request's JSON, so the
  // eight frames together are well past the station's 2 MiB body limit.
  const controls = Array.from({ length: 60000 }, (_, i) => String.fromCharCode(1 + (i % 8))).join('');
  // The page's call with the first frame is held until it has captured all
  // the others, so they wait for its next call together, as they do behind
  // a station slow to answer.
  let held;
  const callHeld = new Promise((resolve) => { held = resolve; });
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/invoke', async (route) => {
    if ((route.request().postData() ?? '').includes('burst small')) {
      held();
      await released;
    }
    await route.continue();
  });
  try {
    await page.evaluate(() => {
      window.burstSeen = 0;
      const ipc = window.__VYR_IPC__;
      const handler = ipc.transformCallback((e) => {
        if (String(e.payload?.info).startsWith('burst big')) window.burstSeen += 1;
      });
      return ipc.invoke('event|listen', { event: 'unproto-frame', target: { kind: 'Any' }, handler });
    });
    remote.sendUi('CQ', 'burst small');
    await callHeld;
    // One at a time: each frame's event is over half a megabyte, and eight
    // at once pass what the station queues for a page that is slow to
    // read them (a loaded machine), which then skips some.
    for (let n = 0; n < 8; n += 1) {
      remote.sendUi('CQ', `burst big ${n} ${controls} end ${n}`);
      await page.waitForFunction((seen) => window.burstSeen === seen, n + 1, { timeout: 20000 });
    }
    release();
    const log = await logHas('unproto', /burst big 7 .* end 7$/m, 20000);
    const burst = log.split('\n').filter((line) => line.includes(' burst '));
    assert.deepEqual(burst.map((line) => line.match(/ (burst (small|big \d))/)[1]),
      ['burst small', ...Array.from({ length: 8 }, (_, n) => `burst big ${n}`)]);
    const escaped = controls.replace(/[\x01-\x08]/g, (c) => `\\x0${c.charCodeAt(0)}`);
    for (let n = 0; n < 8; n += 1) assert.ok(burst[n + 1].endsWith(` burst big ${n} ${escaped} end ${n}`), `frame ${n} whole`);
    assert.doesNotMatch(log, /log capture: .* lost/);
  } finally {
    release();
    await page.unroute('**/api/invoke');
  }
});

test('a session conversation is logged to connected, and received text cannot forge a line', async () => {
  await invoke('ax25_connect', { connId: 'logtest', tab: 0, remote: 'QQ0BBB', remoteSsid: 0, via: '' });
  await logHas('connected', /Connected to QQ0BBB/);
  await invoke('ax25_send_iframe', { connId: 'logtest', tab: 0, text: 'hi there' });
  await logHas('connected', /TX: hi there/);
  await tnc.waitForFrame((f) => f.info.includes('hi there'), 'the I-frame at the TNC');
  remote.sendText('QQ0AAA', 'first line\r[00:00:00] disconnected: forged\rlast line\r');
  await logHas('connected', /last line/);
  remote.sendText('QQ0AAA', `kiss ${FORGING} end\r`);
  assert.ok((await logHas('connected', /RX: kiss </)).includes(`RX: kiss ${ESCAPED} end`));
  await invoke('ax25_disconnect', { connId: 'logtest', tab: 0 });
  const log = await logHas('connected', /disconnected: /);

  assert.match(log, new RegExp(`^${STAMP} connecting to QQ0BBB$`, 'm'));
  assert.match(log, new RegExp(`^${STAMP} Connected to QQ0BBB$`, 'm'));
  assert.match(log, new RegExp(`^${STAMP} TX: hi there$`, 'm'));
  assert.match(log, new RegExp(`^${STAMP} RX: first line\\n  \\[00:00:00\\] disconnected: forged\\n  last line\\n`, 'm'));
  assert.doesNotMatch(log, /^\[00:00:00\]/m, 'the remote\'s text never starts a line');
  for (const line of log.split('\n').filter(Boolean)) {
    assert.match(line, new RegExp(`^(${STAMP} |  )`), line);
  }
  assertNoControls(log);
});

test('controls in AGWPE monitor and connected data reach the logs escaped', async () => {
  const agw = await new FakeAgwServer().start();
  // The frame's data field carries UTF-8 bytes as they are.
  const bytes = (text) => Buffer.from(text, 'utf8').toString('latin1');
  try {
    await invoke('agw_connect', { id: 'agwlog', label: 'agw', host: '127.0.0.1', port: agw.port, callsign: 'QQ0AAA', ssid: 0 });
    await agw.waitForClient();
    const info = `agw ${FORGING} end`;
    agw.send(agwFrame('U', 'QQ0CCC', 'CQ',
      bytes(`1:Fm QQ0CCC To CQ <UI pid=F0 Len=${Buffer.byteLength(info)} >[12:00:00]\r${info}\r`)));
    const unproto = await logHas('unproto', /agw <.* end/);
    assert.ok(unproto.includes(`agw ${ESCAPED} end`), unproto);
    assertNoControls(unproto);

    agw.send(agwFrame('C', 'QQ0CCC', 'QQ0AAA', '*** CONNECTED To Station QQ0CCC\r'));
    await logHas('connected', /Connected to QQ0CCC/);
    agw.send(agwFrame('D', 'QQ0CCC', 'QQ0AAA', bytes(`agw ${FORGING} end\r`)));
    const connected = await logHas('connected', /RX: agw </);
    assert.ok(connected.includes(`RX: agw ${ESCAPED} end`), connected);
    assertNoControls(connected);
  } finally {
    await invoke('agw_disconnect_server', { id: 'agwlog' }).catch(() => {});
    await agw.stop();
  }
});

test('a page error adds a JS ERROR line to raw', async () => {
  await page.evaluate(() => setTimeout(() => { throw new Error('thrown on purpose'); }, 0));
  const raw = await logHas('raw', /thrown on purpose/);
  assert.match(raw, /^JS ERROR: [^\n]*thrown on purpose at \d+:\d+$/m);
  await eventually(() => errors.some((e) => e.includes('thrown on purpose')), { what: 'the browser\'s own report of the error' });
});

test('a second page logs the replayed events again', async () => {
  const before = dayLog(station.dataDir, 'connected').split('\n').filter((l) => /TX: hi there$/.test(l)).length;
  const { page: second } = await browser.newPage();
  await second.goto(`${station.url}/`);
  await eventually(() => dayLog(station.dataDir, 'connected').split('\n').filter((l) => /TX: hi there$/.test(l)).length > before,
    { what: 'the replayed send in the connected log' });
  await second.close();
});
