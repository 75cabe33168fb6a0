// The built station in web mode on 127.0.0.1 with a fresh data folder, and a
// headless Debian chromium page on it, for the browser tests of the panels.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Station {
  static async start() {
    const exe = process.env.VYR_EXE;
    if (!exe) throw new Error('VYR_EXE must name the built station program');
    const st = new Station();
    st.dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'vyr-client-'));
    st.port = await freePort();
    st.base = `http://127.0.0.1:${st.port}`;
    st.proc = spawn(exe, ['--web', '--bind', '127.0.0.1', '--port', String(st.port)], {
      env: { ...process.env, XDG_DATA_HOME: st.dataHome },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    st.stderr = '';
    st.proc.stderr.on('data', (d) => {
      st.stderr += d;
    });
    for (let i = 0; i < 100; i += 1) {
      try {
        if ((await fetch(`${st.base}/api/state`)).ok) return st;
      } catch {
        // not listening yet
      }
      if (st.proc.exitCode !== null) break;
      await sleep(50);
    }
    await st.stop();
    throw new Error(`station did not start: ${st.stderr}`);
  }

  get settingsFile() {
    return path.join(this.dataHome, 'VyrDesktop', 'settings.json');
  }

  readSettingsFile() {
    return JSON.parse(fs.readFileSync(this.settingsFile, 'utf8'));
  }

  // One command through the invoke endpoint; resolves with its value or
  // rejects with its error sentence.
  async invoke(cmd, args = {}) {
    const r = await fetch(`${this.base}/api/invoke`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ cmd, args }),
    });
    const body = await r.json();
    if (!body.ok) throw new Error(body.error);
    return body.value ?? null;
  }

  // Loads the stored record, overlays keys and saves it.
  async saveSettings(keys) {
    const record = await this.invoke('load_settings');
    await this.invoke('save_settings', { settings: { ...record, ...keys } });
  }

  async stop() {
    if (this.proc && this.proc.exitCode === null) {
      const gone = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill('SIGTERM');
      const t = setTimeout(() => this.proc.kill('SIGKILL'), 3000);
      await gone;
      clearTimeout(t);
    }
    if (this.dataHome) fs.rmSync(this.dataHome, { recursive: true, force: true });
  }
}

// A browser context on a fresh profile folder; close() removes the folder.
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vyr-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

// A page on the station with its script errors collected.
export async function openPage(browser, station) {
  const page = await browser.newPage();
  page.setDefaultTimeout(10000);
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(`${station.base}/`);
  await page.waitForFunction(() => document.querySelector('#conn-status')?.textContent.includes('Disconnected'));
  return page;
}
