// Reads what the station wrote into its data folder: daily logs and the
// history store.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The text of every daily log file of one category, joined (a test may run
// across midnight).
export function dayLog(dataDir, kind) {
  const folder = join(dataDir, 'logs');
  if (!existsSync(folder)) return '';
  // category and date in either order
  const daily = new RegExp(`^(${kind}_\\d{6}|\\d{6}_${kind})\\.log$`);
  return readdirSync(folder)
    .filter((name) => daily.test(name))
    .sort()
    .map((name) => readFileSync(join(folder, name), 'utf8'))
    .join('');
}

// The history lists by key ({} before anything was stored).
export function historyFile(dataDir) {
  const path = join(dataDir, 'history.json');
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')).entries ?? {} : {};
}

export function writeHistoryFile(dataDir, lists) {
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, 'history.json'), JSON.stringify({ entries: lists }));
}

export function settingsFile(dataDir) {
  return JSON.parse(readFileSync(join(dataDir, 'settings.json'), 'utf8'));
}
