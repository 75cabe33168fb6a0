// Starts the built program (path in VYR_EXE) in web mode on 127.0.0.1 with a
// temporary data folder, for tests that need the real station.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function stationExecutable() {
  const exe = process.env.VYR_EXE;
  if (!exe) throw new Error('VYR_EXE is not set: run these tests through CTest, or set it to the built program');
  return exe;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const READY_LINE = '(Ctrl-C stops the server';

function launch(exe, port, dataHome, startTimeoutMs) {
  const child = spawn(exe, ['--web', '--bind', '127.0.0.1', '--port', String(port)], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // never leave a station behind, even when the test process ends early
  const reap = () => child.kill('SIGKILL');
  process.on('exit', reap);
  child.on('exit', () => process.off('exit', reap));
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the station did not start in ${startTimeoutMs} ms: ${stderr}`)), startTimeoutMs);
    const check = () => {
      if (stdout.includes(READY_LINE)) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on('data', check);
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the station exited (${code ?? signal}) before it was ready: ${stderr}`));
    });
  });
  return { child, exited, ready, output: () => ({ stdout, stderr }) };
}

// options: settings (an object written as the data folder's settings.json
// before the start), startTimeoutMs
export async function startStation({ settings, startTimeoutMs = 10000 } = {}) {
  const exe = stationExecutable();
  const dataHome = mkdtempSync(join(tmpdir(), 'vyr-client-test-'));
  const dataDir = join(dataHome, 'VyrDesktop');
  if (settings !== undefined) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, 'settings.json'), JSON.stringify(settings));
  }
  const port = await freePort();
  let run = launch(exe, port, dataHome, startTimeoutMs);
  await run.ready;

  const station = {
    port,
    dataHome,
    dataDir,
    url: `http://127.0.0.1:${port}`,
    output: () => run.output(),
    running: () => run.child.exitCode === null && run.child.signalCode === null,
    async stop() {
      if (!station.running()) return;
      run.child.kill('SIGTERM');
      const timer = setTimeout(() => run.child.kill('SIGKILL'), 3000);
      await run.exited;
      clearTimeout(timer);
    },
    async start() {
      run = launch(exe, port, dataHome, startTimeoutMs);
      await run.ready;
    },
    async restart() {
      await station.stop();
      await station.start();
    },
    // stops the program and removes its data folder
    async close() {
      await station.stop();
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
  return station;
}
