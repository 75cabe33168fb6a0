// Browser benchmark of the monitor under a busy channel, run on demand (not
// part of the test suite):
//
//   VYR_EXE=build/vyr-packet-desktop node bench/client-monitor.mjs [frames] [rate] [runs]
//
// A fake KISS TNC sends `frames` UI frames (default 10000) at `rate` frames
// per second (default 200) to the station in web mode while a headless
// chromium page shows them; then a second page opens and takes the replay of
// the last 400 events. Each run starts a fresh station and browser; `runs`
// (default 3) runs are made and their medians printed, with the load average
// of the machine, which is shared.
//
// Reported per phase: the longest main-thread task ("< 50 ms" when the
// browser saw no task over 50 ms) and the animation frames
// per second; the target is no task over 50 ms. The opening page is counted
// in two parts: its start (parsing, the first style and layout, the modules'
// evaluation and the wiring of the panels, up to the page's
// "vyr-page-started" mark) and the replay after it.
import { loadavg } from 'node:os';
import { Station, launchBrowser } from '../client/test/support/station-run.mjs';
import { FakeKissTnc, CONTROL } from '../client/test/support/fake-kiss.mjs';

const total = Number(process.argv[2] ?? 10000);
const rate = Number(process.argv[3] ?? 200);
const runs = Number(process.argv[4] ?? 3);
const TARGET_MS = 50;

// Long tasks and animation frames, counted inside the page from its start.
function instrument() {
  window.__bench = { tasks: [], frames: 0 };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.tasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  const tick = () => {
    window.__bench.frames += 1;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// {longest, over} of the long tasks that start in [from, to).
function taskFigures(tasks, from = -Infinity, to = Infinity) {
  const inside = tasks.filter((t) => t.start >= from && t.start < to);
  return {
    longest: inside.reduce((m, t) => Math.max(m, t.duration), 0),
    over: inside.filter((t) => t.duration > TARGET_MS).length,
  };
}

async function readBench(page) {
  return page.evaluate(() => ({
    ...window.__bench,
    startEnd: performance.getEntriesByName('vyr-page-started')[0]?.startTime
      ?? performance.getEntriesByType('navigation')[0]?.domContentLoadedEventEnd ?? 0,
  }));
}

async function resetBench(page) {
  await page.evaluate(() => Object.assign(window.__bench, { tasks: [], frames: 0 }));
}

const digis = ['WIDE1-1', 'RELAY*', 'DIGI2', 'QQ0DDD-3*'];

function frameFields(n) {
  return {
    dest: n % 7 === 0 ? 'BEACON' : 'CQ', src: `QQ${n % 10}AAA-${n % 16}`,
    digis: digis.slice(0, n % 5).map((d) => ({ call: d.replace('*', ''), repeated: d.endsWith('*') })),
    control: CONTROL.UI, pid: 0xf0, info: `frame ${n} ${'x'.repeat(n % 60)}\r\nsecond line`, command: true,
  };
}

function shows(n) {
  return Boolean(document.querySelector('#unproto-data')?.textContent.includes(`frame ${n - 1} `));
}

// Waits until the monitor shows frame n - 1. A plain evaluate, polled: the
// driver's own waitForFunction loads its helper script into the page, a long
// task of its own that the replay would be charged with.
async function waitUntilShown(page, n) {
  const end = Date.now() + 60000;
  while (!(await page.evaluate(shows, n))) {
    if (Date.now() > end) throw new Error(`frame ${n - 1} never shown`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function runOnce() {
  const tnc = await new FakeKissTnc().start();
  const station = await Station.start();
  const browser = await launchBrowser();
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

    const started = Date.now();
    let sent = 0;
    await new Promise((resolve) => {
      const timer = setInterval(() => {
        const due = Math.min(total, Math.floor(((Date.now() - started) / 1000) * rate));
        while (sent < due) tnc.sendFrame(frameFields(sent++));
        if (sent >= total) {
          clearInterval(timer);
          resolve();
        }
      }, 10);
    });
    const seconds = (Date.now() - started) / 1000;
    await waitUntilShown(page, total);
    const stream = await readBench(page);

    const { page: late } = await browser.newPage();
    const opened = Date.now();
    await late.goto(`${station.base}/`);
    await waitUntilShown(late, total);
    await late.waitForTimeout(500);
    const replay = await readBench(late);
    const replaySeconds = (Date.now() - opened) / 1000;

    return {
      seconds,
      stream: { ...taskFigures(stream.tasks), fps: stream.frames / seconds },
      start: taskFigures(replay.tasks, -Infinity, replay.startEnd),
      replay: { ...taskFigures(replay.tasks, replay.startEnd), fps: replay.frames / replaySeconds, seconds: replaySeconds },
    };
  } finally {
    await browser.close();
    await station.stop();
    await tnc.stop();
  }
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
// The long task API reports only tasks over 50 ms; none means every task was
// shorter.
const ms = (x) => (x > 0 ? `${x.toFixed(0)} ms` : '< 50 ms');
const load = () => loadavg().map((x) => x.toFixed(1)).join(' ');

console.log(`${total} frames at ${rate}/s, then a page opened on the replay of 400 events; ${runs} run(s)`);
console.log(`load average at start: ${load()}`);
const results = [];
for (let k = 0; k < runs; k += 1) {
  const r = await runOnce();
  results.push(r);
  console.log(`run ${k + 1}: stream longest ${ms(r.stream.longest)} (${r.stream.over} over ${TARGET_MS} ms), `
    + `${r.stream.fps.toFixed(1)} fps; page start longest ${ms(r.start.longest)}; `
    + `replay longest ${ms(r.replay.longest)} (${r.replay.over} over ${TARGET_MS} ms), ${r.replay.fps.toFixed(1)} fps `
    + `(${r.replay.seconds.toFixed(1)} s to show it); load ${load()}`);
}

const med = (pick) => median(results.map(pick));
const verdict = (longest) => (longest <= TARGET_MS ? 'ok' : 'OVER');
const rows = [
  ['stream', med((r) => r.stream.longest), med((r) => r.stream.fps)],
  ['page start', med((r) => r.start.longest), null],
  ['replay', med((r) => r.replay.longest), med((r) => r.replay.fps)],
];
console.log(`medians (target: no main-thread task over ${TARGET_MS} ms):`);
for (const [name, longest, fps] of rows) {
  console.log(`  ${name.padEnd(10)} longest task ${ms(longest).padStart(7)}  ${verdict(longest).padEnd(4)}`
    + (fps === null ? '' : `  ${fps.toFixed(1)} frames per second`));
}
console.log(`load average at end: ${load()}`);
process.exit(rows.some(([, longest]) => longest > TARGET_MS) ? 1 : 0);
