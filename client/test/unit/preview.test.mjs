import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { runPreviewScript, memoryStorage } from '../support/page-scripts.mjs';

const STORE_KEY = 'vyr-preview-settings';

describe('activation', () => {
  const cases = [
    { search: '?preview', active: true },
    { search: '?preview=1', active: true },
    { search: '?preview&demo=1', active: true },
    { search: '?x=1&preview', active: true },
    { search: '?x=1&preview-mode', active: true }, // "-" ends the word
    { search: '', active: false },
    { search: '?previewer', active: false },
    { search: '?preview_x', active: false },
    { search: '?preview2', active: false },
    { search: '?xpreview', active: false },
    { search: '?x=preview', active: false },
    { search: '?PREVIEW', active: false },
  ];
  for (const { search, active } of cases) {
    test(`${JSON.stringify(search)} ${active ? 'activates' : 'does not activate'} the fake`, () => {
      const { window } = runPreviewScript({ search });
      assert.equal(window.__VYR_PREVIEW__ === true, active);
      assert.equal(typeof window.__VYR_IPC__?.invoke === 'function', active);
    });
  }

  test('a host IPC object already present wins over the query string', () => {
    const host = { invoke: async () => 'host' };
    const { window } = runPreviewScript({ search: '?preview&demo=1', ipc: host });
    assert.equal(window.__VYR_IPC__, host);
    assert.equal(window.__VYR_PREVIEW__, undefined);
    assert.equal(window.__demoSeed, undefined);
  });
});

describe('fake commands', () => {
  test('settings: defaults until something usable is stored', async () => {
    const cases = [
      { stored: undefined, defaults: true },
      { stored: 'not json {', defaults: true },
      { stored: '[1,2]', defaults: true },
      { stored: '"text"', defaults: true },
      { stored: '42', defaults: true },
      { stored: 'null', defaults: true },
      { stored: '{"callsign":"N0ABC","theme":"light"}', defaults: false },
    ];
    for (const c of cases) {
      const storage = memoryStorage(c.stored === undefined ? {} : { [STORE_KEY]: c.stored });
      const { window } = runPreviewScript({ search: '?preview', storage });
      const settings = await window.__VYR_IPC__.invoke('load_settings');
      if (c.defaults) {
        assert.equal(settings.protocol, 'AGWPE', c.stored);
        assert.equal(settings.port, 8000);
        assert.equal(settings.beaconInterval, 240);
        assert.equal(settings.connFontSize, -2);
        assert.equal(settings.unprotoIgnoredDestinations, 'NODES BEACON ID');
        assert.equal(settings.messageBoardPublicAliases, 'ALL');
        assert.equal(settings.unprotoColors, null);
        assert.equal(settings.theme, 'dark');
      } else {
        assert.deepEqual({ ...settings }, { callsign: 'N0ABC', theme: 'light' });
      }
    }
  });

  test('save, load and reset go through local storage and always resolve', async () => {
    const storage = memoryStorage();
    const { window } = runPreviewScript({ search: '?preview', storage });
    const ipc = window.__VYR_IPC__;
    assert.equal(await ipc.invoke('save_settings', { settings: { callsign: 'K1AB' } }), null);
    assert.equal(storage.getItem(STORE_KEY), '{"callsign":"K1AB"}');
    assert.equal((await ipc.invoke('load_settings')).callsign, 'K1AB');
    assert.equal(await ipc.invoke('save_settings', {}), null);
    assert.equal(storage.getItem(STORE_KEY), '{}');
    assert.equal(await ipc.invoke('reset_settings'), null);
    assert.equal(storage.getItem(STORE_KEY), null);
    for (const cmd of ['kiss_connect', 'agw_connect', 'append_log', 'open_log_dir', 'no_such_command']) {
      assert.equal(await ipc.invoke(cmd, { host: 'x' }), null, cmd);
    }
  });

  test('a storage that refuses writes is ignored', async () => {
    const broken = {
      getItem() {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('full');
      },
      removeItem() {
        throw new Error('denied');
      },
    };
    const { window } = runPreviewScript({ search: '?preview', storage: broken });
    const ipc = window.__VYR_IPC__;
    assert.equal(await ipc.invoke('save_settings', { settings: {} }), null);
    assert.equal(await ipc.invoke('reset_settings'), null);
    assert.equal((await ipc.invoke('load_settings')).protocol, 'AGWPE');
  });

  function subscribe(window, event) {
    const seen = [];
    const ipc = window.__VYR_IPC__;
    const id = ipc.transformCallback((m) => seen.push(m));
    ipc.invoke('event|listen', { event, target: { kind: 'Any' }, handler: id });
    return { seen, id };
  }

  const uiCases = [
    {
      name: 'to CQ with no via and no callsign',
      stored: undefined,
      args: { connId: 1, dest: 'CQ', destSsid: 0, text: 'hello' },
      sent: { dest: 'CQ', text: 'hello', radio_header: 'radio: fm N0CALL to CQ ctl UI^ pid F0', raw_kiss: '' },
    },
    {
      name: 'with an SSID, a via path and a stored callsign',
      stored: '{"callsign":"k1abc-7"}',
      args: { dest: 'APRS', destSsid: 3, text: 't', via: 'WIDE1-1 WIDE2-1' },
      sent: { dest: 'APRS-3', text: 't', radio_header: 'radio: fm K1ABC-7 to APRS-3 via WIDE1-1 WIDE2-1 ctl UI^ pid F0', raw_kiss: '' },
    },
    {
      name: 'without destSsid',
      stored: '{"callsign":""}',
      args: { dest: 'ID', text: '' },
      sent: { dest: 'ID', text: '', radio_header: 'radio: fm N0CALL to ID ctl UI^ pid F0', raw_kiss: '' },
    },
  ];
  for (const cmd of ['ax25_send_ui', 'agw_send_ui']) {
    for (const c of uiCases) {
      test(`${cmd} ${c.name} raises ui-sent 30 ms later`, async () => {
        const storage = memoryStorage(c.stored === undefined ? {} : { [STORE_KEY]: c.stored });
        const { window, timers } = runPreviewScript({ search: '?preview', storage });
        const { seen, id } = subscribe(window, 'ui-sent');
        assert.equal(await window.__VYR_IPC__.invoke(cmd, c.args), null);
        timers.advance(29);
        assert.equal(seen.length, 0);
        timers.advance(1);
        assert.equal(seen.length, 1);
        assert.deepEqual({ ...seen[0], payload: { ...seen[0].payload } }, { event: 'ui-sent', id, payload: c.sent });
      });
    }
  }

  for (const cmd of ['ax25_send_iframe', 'agw_send_data']) {
    test(`${cmd} raises session-sent with the tab and text`, async () => {
      const { window, timers } = runPreviewScript({ search: '?preview' });
      const { seen } = subscribe(window, 'session-sent');
      await window.__VYR_IPC__.invoke(cmd, { connId: 1, tab: 2, text: 'hi' });
      timers.advance(30);
      assert.deepEqual({ ...seen[0].payload }, { tab: 2, text: 'hi' });
    });
  }
});

describe('fake events', () => {
  test('callbacks run in subscription order; one that throws is reported and the rest still run', () => {
    const { window, errors } = runPreviewScript({ search: '?preview' });
    const ipc = window.__VYR_IPC__;
    const seen = [];
    const ids = [
      ipc.transformCallback(() => seen.push(1)),
      ipc.transformCallback(() => {
        throw new Error('boom');
      }),
      ipc.transformCallback(() => seen.push(3)),
    ];
    assert.deepEqual(ids, [1, 2, 3]);
    for (const id of [3, 2, 1, 99]) ipc.invoke('event|listen', { event: 'chat-bell', handler: id });
    window.__previewEmit('chat-bell', { tab: 0 });
    assert.deepEqual(seen, [3, 1]);
    assert.equal(errors.length, 1);
    assert.deepEqual(errors[0].slice(0, 2), ['[preview] handler', 'chat-bell']);
    ipc.invoke('event|unlisten', { event: 'chat-bell', handler: 3 });
    window.__previewEmit('chat-bell', {});
    assert.deepEqual(seen, [3, 1, 1]);
    assert.equal(typeof window.__VYR_IPC_EVENTS__.unregisterListener, 'function');
  });
});

describe('demo seeding', () => {
  function frames(seen) {
    return seen.map((m) => [m.payload.source, m.payload.dest, m.payload.radio_header, m.payload.info]);
  }

  test('demo=1 raises the six sample frames 120 ms apart', () => {
    const { window, timers } = runPreviewScript({ search: '?preview&demo=1' });
    const { seen } = subscribe(window, 'unproto-frame');
    window.__demoSeed();
    timers.advance(599);
    assert.equal(seen.length, 5);
    timers.advance(1);
    const text = 'Sample beacon text - this is demo data, not real traffic';
    assert.deepEqual(frames(seen), [
      ['N0CALL', 'BEACON', 'radio: fm N0CALL to BEACON via N0CALL,DIGI1 ctl UI^ pid F0', 'net cycle 3 heard DIGI1 DIGI2 DIGI3'],
      ['N0NODE', 'ID', 'radio: fm N0NODE to ID ctl UI^ pid F0', 'N0NODE/R Sample Node'],
      ['N4TEST-10', 'APRS', 'radio: fm N4TEST-10 to APRS ctl UI^ pid F0', '!0000.00N/00000.00W- demo packet'],
      ['N0CALL', 'BEACON', 'radio: fm N0CALL to BEACON via DIGI1,DIGI2,DIGI3,DIGI4 ctl UI^ pid F0', text],
      ['N0CALL', 'BEACON', 'radio: fm N0CALL to BEACON via DIGI1*,DIGI2,DIGI3,DIGI4 ctl UI^ pid F0', text],
      ['N0CALL', 'BEACON', 'radio: fm N0CALL to BEACON via DIGI1*,DIGI2*,DIGI3*,DIGI4 ctl UI^ pid F0', text],
    ]);
    for (const m of seen) {
      assert.equal(m.payload.frame_type, 'UI-');
      assert.equal(m.payload.raw_kiss_data, '');
      assert.equal(m.payload.sent, false);
    }
  });

  function subscribe(window, event) {
    const seen = [];
    const id = window.__VYR_IPC__.transformCallback((m) => seen.push(m));
    window.__VYR_IPC__.invoke('event|listen', { event, handler: id });
    return { seen };
  }

  const seedingCases = [
    { name: 'an entry shown within 700 ms stops the seeding after one call', entries: (t) => (t >= 100 ? 1 : 0), calls: 1 },
    { name: 'an entry that appears after the second look stops it there', entries: (t) => (t >= 1000 ? 1 : 0), calls: 2 },
    { name: 'an entry already shown at load means no call at all', entries: 1, calls: 0 },
    { name: 'with no entry ever, eight calls in all', entries: 0, calls: 8 },
  ];
  for (const c of seedingCases) {
    test(c.name, () => {
      const { window, timers, load } = runPreviewScript({ search: '?preview&demo=1', entries: c.entries });
      let calls = 0;
      const seed = window.__demoSeed;
      window.__demoSeed = () => {
        calls += 1;
        seed();
      };
      load();
      timers.advance(20000);
      assert.equal(calls, c.calls);
    });
  }

  for (const search of ['?preview&demo=2', '?preview&demo=10', '?preview', '?demo=1']) {
    test(`${search} seeds nothing`, () => {
      const { window, timers, load } = runPreviewScript({ search });
      assert.equal(window.__demoSeed, undefined);
      load();
      timers.advance(20000);
      assert.equal(timers.delays().length, 0);
    });
  }
});
