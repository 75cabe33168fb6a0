// The top bar's TNC link against the real station and a fake TNC.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Station, launchBrowser, openPage } from '../support/station-run.mjs';
import { FakeKissTnc } from '../support/fake-kiss.mjs';
import { FakeAgwServer, agwFrame } from '../support/fake-agw.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function withStation(fn) {
  const station = await Station.start();
  try {
    await fn(station);
  } finally {
    await station.stop();
  }
}

test('Connect leads to the missing callsign first, then to the missing host', async () => {
  await withStation(async (station) => {
    const cases = [
      [{ callsign: '', host: '' }, 'set-call'],
      [{ callsign: 'QQ0AAA', host: '' }, 'set-host'],
    ];
    for (const [keys, focused] of cases) {
      await station.saveSettings({ ...keys, autoConnect: false });
      const page = await openPage(browser, station);
      await page.click('#connect-btn');
      await page.waitForSelector('#settings-overlay.open');
      await page.waitForFunction((id) => document.activeElement?.id === id, focused);
      assert.equal(await page.textContent('#connect-btn'), 'Connect');
      await page.close();
    }
  });
});

test('connect, the connected line and buttons, then disconnect', async () => {
  const tnc = await new FakeKissTnc().start();
  try {
    await withStation(async (station) => {
      await station.saveSettings({ callsign: 'QQ0AAA-7', host: '127.0.0.1', port: tnc.port, protocol: 'KISS', autoConnect: false });
      const page = await openPage(browser, station);
      assert.equal(await page.isDisabled('#send-btn'), true);
      await page.click('#connect-btn');
      await page.waitForSelector('#connect-btn.disconnect');
      assert.equal(await page.textContent('#connect-btn'), 'Disconnect');
      await page.waitForFunction((p) => document.querySelector('#left-msgs').textContent.includes(`TNC connected to 127.0.0.1:${p}`), tnc.port);
      assert.equal(await page.isEnabled('#send-btn'), true);
      assert.equal(await page.isEnabled('#unproto-send'), true);
      assert.equal(await page.isDisabled('#host'), true);
      // The station opened the link with the page's id and the callsign split.
      const snap = await (await fetch(`${station.base}/api/state`)).json();
      assert.equal(snap.connections.length, 1);
      assert.equal(snap.connections[0].label, 'QQ0AAA');
      assert.match(snap.connections[0].id, /^c-\d+$/);
      // KISS parameter frames reached the TNC.
      await tnc.waitFor(() => [1, 2, 3].every((c) => tnc.frames.some((f) => f.command === c)), 5000, 'parameter frames');

      await page.click('#connect-btn');
      await page.waitForFunction(() => document.querySelector('#connect-btn').textContent === 'Connect');
      assert.equal(await page.getAttribute('#connect-btn', 'class'), '');
      assert.equal(await page.isDisabled('#send-btn'), true);
      assert.equal(await page.isEnabled('#host'), true);
      await tnc.waitFor(() => tnc.sockets.length === 0, 5000, 'the link to close');
      const after = await (await fetch(`${station.base}/api/state`)).json();
      assert.equal(after.connections.length, 0);
      assert.deepEqual(page.scriptErrors(), []);
    });
  } finally {
    await tnc.stop();
  }
});

test('a failed connect shows the station sentence and leaves Connect', async () => {
  const tnc = await new FakeKissTnc().start();
  const deadPort = tnc.port;
  await tnc.stop();
  await withStation(async (station) => {
    await station.saveSettings({ callsign: 'QQ0AAA', host: '127.0.0.1', port: deadPort, protocol: 'KISS', autoConnect: false });
    const page = await openPage(browser, station);
    await page.click('#connect-btn');
    await page.waitForFunction(() => document.querySelector('#connect-btn').textContent === 'Connect'
      && document.querySelector('#left-msgs').textContent.includes('127.0.0.1'));
    const title = await page.getAttribute('#connect-btn', 'title');
    assert.ok(title && title.includes(`127.0.0.1:${deadPort}`), title);
    assert.ok(!title.startsWith('Error:'));
    assert.equal(await page.isDisabled('#send-btn'), true);
  });
});

test('a link the server already has is adopted instead of dialled again', async () => {
  const tnc = await new FakeKissTnc().start();
  try {
    await withStation(async (station) => {
      await station.saveSettings({ callsign: 'QQ0AAA', host: '127.0.0.1', port: tnc.port, protocol: 'KISS', autoConnect: false });
      await station.invoke('kiss_connect', { id: 'other-tab', label: 'QQ0AAA', host: '127.0.0.1', port: tnc.port, callsign: 'QQ0AAA', ssid: 0 });
      await tnc.waitForClient();
      const page = await openPage(browser, station);
      await page.click('#connect-btn');
      await page.waitForFunction((p) => document.querySelector('#left-msgs').textContent
        .includes(`Using the TNC connection this server already has: 127.0.0.1:${p}`), tnc.port);
      assert.equal(await page.textContent('#connect-btn'), 'Disconnect');
      const snap = await (await fetch(`${station.base}/api/state`)).json();
      assert.deepEqual(snap.connections.map((c) => c.id), ['other-tab']);
      assert.equal(tnc.sockets.length, 1);
    });
  } finally {
    await tnc.stop();
  }
});

test('the TNC closing the link resets the page', async () => {
  const tnc = await new FakeKissTnc().start();
  try {
    await withStation(async (station) => {
      await station.saveSettings({ callsign: 'QQ0AAA', host: '127.0.0.1', port: tnc.port, protocol: 'KISS', autoConnect: false });
      const page = await openPage(browser, station);
      await page.click('#connect-btn');
      await page.waitForSelector('#connect-btn.disconnect');
      for (const s of tnc.sockets) s.destroy();
      await page.waitForFunction(() => document.querySelector('#connect-btn').textContent === 'Connect', null, { timeout: 10000 });
      assert.equal(await page.isDisabled('#send-btn'), true);
    });
  } finally {
    await tnc.stop();
  }
});

test('the AGWPE registration watchdog warns only when the TNC never confirms', async () => {
  const warning = 'but the TNC never confirmed registering QQ0AAA';
  // The page's own clock is the test's: the watch is 6 s of page time,
  // passed only once the page has taken whatever the TNC answered, so a
  // slow machine cannot decide the outcome. Each case on a station and a
  // browser of its own: the confirmation event names no link, and the
  // clock belongs to the whole browser.
  const run = async (answer) => {
    const tnc = await new FakeAgwServer({ answerAfterMs: answer === 'at once' ? 0 : null }).start();
    const own = await launchBrowser();
    try {
      let shown = '';
      await withStation(async (station) => {
        await station.saveSettings({ callsign: 'QQ0AAA', host: '127.0.0.1', port: tnc.port, protocol: 'AGWPE', autoConnect: false });
        await own.context.clock.install();
        const page = await openPage(own, station);
        await page.clock.pauseAt(Date.now() + 1000);
        // Listeners are called in the order they were added: this one runs
        // after the page's own has taken the confirmation.
        await page.evaluate(() => {
          const ipc = window.__VYR_IPC__;
          const id = ipc.transformCallback(({ payload }) => {
            if (/agw registered/i.test(String(payload?.text ?? ''))) window.registrationTaken = true;
          });
          return ipc.invoke('event|listen', { event: 'system-message', target: { kind: 'Any' }, handler: id });
        });
        await page.click('#connect-btn');
        await page.waitForSelector('#connect-btn.disconnect');
        const reg = await tnc.waitFor(() => tnc.frames.find((f) => f.kind === 'X'), 5000, 'registration');
        assert.equal(reg.from, 'QQ0AAA');
        if (answer === 'late') {
          await page.clock.runFor(2000);
          tnc.sockets[0].write(agwFrame('X', 'QQ0AAA', '', '\x01'));
        }
        if (answer !== 'never') await page.waitForFunction(() => window.registrationTaken === true, null, { polling: 50 });
        // The watch's 6 s, and a second more for the pane to draw.
        await page.clock.runFor(7000);
        shown = await page.textContent('#left-msgs');
      });
      return { port: tnc.port, shown };
    } finally {
      await own.close();
      await tnc.stop();
    }
  };
  const silent = await run('never');
  assert.ok(silent.shown.includes(`Connected to 127.0.0.1:${silent.port} (AGWPE), but the TNC never confirmed registering QQ0AAA. ` +
    'If that port is a KISS port, set Protocol to KISS (8001).'), silent.shown);
  for (const answer of ['at once', 'late']) {
    const { shown } = await run(answer);
    assert.ok(!shown.includes(warning), `${answer}: ${shown}`);
  }
});
