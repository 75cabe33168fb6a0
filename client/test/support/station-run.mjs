// What the panel tests need on top of the shared station and browser
// helpers: the station's commands, its settings file, and a page on it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStation } from './station.mjs';
import { launchBrowser as launchChromium } from './browser.mjs';

export class Station {
  static async start() {
    const st = new Station();
    st.run = await startStation();
    st.base = st.run.url;
    return st;
  }

  readSettingsFile() {
    return JSON.parse(readFileSync(join(this.run.dataDir, 'settings.json'), 'utf8'));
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
    await this.run?.close();
  }
}

export const launchBrowser = launchChromium;

// A page on the station, ready once the panels have drawn the idle state;
// `page.scriptErrors()` lists its uncaught errors and console errors. Not
// counted: a missing resource such as a favicon.
const NOT_OURS = [/Failed to load resource/];
export async function openPage(browser, station) {
  const { page, errors } = await browser.newPage();
  page.setDefaultTimeout(10000);
  page.scriptErrors = () => errors.filter((e) => !NOT_OURS.some((re) => re.test(e)));
  await page.goto(`${station.base}/`);
  await page.waitForFunction(() => document.querySelector('#conn-status')?.textContent.includes('Disconnected'));
  // The panels are drawn before the stored settings arrive, and a Connect
  // clicked before them opens the settings dialog instead: the page has its
  // settings once their fonts are applied (an inline style on the root).
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--app-font-size') !== '');
  return page;
}
