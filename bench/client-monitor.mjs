// Browser benchmark of the monitor and the tabs under a busy channel, run on
// demand (not part of the test suite):
//
//   VYR_EXE=build/vyr-packet-desktop node bench/client-monitor.mjs [frames] [rate]
//
// A fake KISS TNC sends `frames` UI frames (default 10000) at `rate` frames
// per second (default 200) to the station in web mode while a headless
// chromium page shows them; then a second page opens and takes the replay of
// the last 400 events. Reports the longest main-thread task and the frames
// per second of each phase; the target is no task over 50 ms.
import { Station, launchBrowser } from '../client/test/support/station-run.mjs';
import { FakeKissTnc, CONTROL } from '../client/test/support/fake-kiss.mjs';

const total = Number(process.argv[2] ?? 10000);
const rate = Number(process.argv[3] ?? 200);
const TARGET_MS = 50;

// Long tasks and animation frames, counted inside the page from its start.
function instrument() {
  window.__bench = { longest: 0, longTasks: 0, frames: 0 };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__bench.longest = Math.max(window.__bench.longest, e.duration);
      window.__bench.longTasks += 1;
    }
  }).observe({ type: 'longtask', buffered: true });
  const tick = () => {
    window.__bench.frames += 1;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

async function readBench(page) {
  return page.evaluate(() => ({ ...window.__bench }));
}

async function resetBench(page) {
  await page.evaluate(() => Object.assign(window.__bench, { longest: 0, longTasks: 0, frames: 0 }));
}

const tnc = await new FakeKissTnc().start();
const station = await Station.start();
const browser = await launchBrowser();
let failed = false;
try {
  await station.saveSettings({ callsign: 'QQ0AAA', host: '127.0.0.1', port: tnc.port, protocol: 'KISS', autoConnect: false });
  await browser.context.addInitScript(instrument);
  const { page } = await browser.newPage();
  await page.goto(`${station.base}/`);
  await page.waitForFunction(() => document.querySelector('#conn-status')?.textContent.includes('Disconnected'));
  await page.click('#connect-btn');
  await page.waitForSelector('#connect-btn.disconnect');
  await tnc.waitForClient();
  await resetBench(page);

  const digis = ['WIDE1-1', 'RELAY*', 'DIGI2', 'QQ0DDD-3*'];
  const started = Date.now();
  let sent = 0;
  await new Promise((resolve) => {
    const timer = setInterval(() => {
      const due = Math.min(total, Math.floor(((Date.now() - started) / 1000) * rate));
      while (sent < due) {
        const n = sent;
        tnc.sendFrame({
          dest: n % 7 === 0 ? 'BEACON' : 'CQ', src: `QQ${n % 10}AAA-${n % 16}`,
          digis: digis.slice(0, n % 5).map((d) => ({ call: d.replace('*', ''), repeated: d.endsWith('*') })),
          control: CONTROL.UI, pid: 0xf0, info: `frame ${n} ${'x'.repeat(n % 60)}\r\nsecond line`, command: true,
        });
        sent += 1;
      }
      if (sent >= total) {
        clearInterval(timer);
        resolve();
      }
    }, 10);
  });
  const seconds = (Date.now() - started) / 1000;
  await page.waitForFunction((n) => document.querySelector('#unproto-data').textContent.includes(`frame ${n - 1} `), total, { timeout: 60000 });
  const stream = await readBench(page);

  const { page: late } = await browser.newPage();
  const opened = Date.now();
  await late.goto(`${station.base}/`);
  await late.waitForFunction((n) => document.querySelector('#unproto-data').textContent.includes(`frame ${n - 1} `), total, { timeout: 60000 });
  await late.waitForTimeout(500);
  const replay = await readBench(late);
  const replaySeconds = (Date.now() - opened) / 1000;

  console.log(`stream: ${total} frames at ${rate}/s over ${seconds.toFixed(1)} s`);
  console.log(`  longest main-thread task ${stream.longest.toFixed(1)} ms (${stream.longTasks} tasks over 50 ms)`);
  console.log(`  ${(stream.frames / seconds).toFixed(1)} frames per second`);
  console.log(`replay: page opened on 400 recent events, ${replaySeconds.toFixed(1)} s to show them`);
  console.log(`  longest main-thread task ${replay.longest.toFixed(1)} ms (${replay.longTasks} tasks over 50 ms)`);
  console.log(`  ${(replay.frames / replaySeconds).toFixed(1)} frames per second`);
  failed = stream.longest > TARGET_MS || replay.longest > TARGET_MS;
  console.log(failed ? `FAIL: a task took longer than ${TARGET_MS} ms` : `ok: no task over ${TARGET_MS} ms`);
} finally {
  await browser.close();
  await station.stop();
  await tnc.stop();
}
process.exit(failed ? 1 : 0);
