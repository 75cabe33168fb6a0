// The settings copy, the Settings dialog and every write of the stored
// record. Each write loads the stored record, overlays the keys the page
// owns and saves it, one after another, so that no write loses another's key.

import { invoke } from '../transport.js';
import { page, $, announce } from './state.js';
import {
  DEFAULT_SETTINGS, SETTING_FIELDS, defaultsCopy, composeBoardCall, splitBoardCall,
  normalizeFontSettings, fontSizes, fontHint, themeAttribute,
} from './settings-model.js';
import { showProtocol } from '../protocol.js';
import * as sound from '../sound.js';
import { queueSettingsWrite } from '../settings-writes.js';

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasKeys = (v) => isRecord(v) && Object.keys(v).length > 0;

// Loads the stored record, lets `overlay` change it and saves it, after every
// earlier merge-save of the page has finished. A record that cannot be loaded
// gives the page's fallback record as the base (unless `onlyWhenLoaded`).
export function mergeSaveSettings(overlay, { onlyWhenLoaded = false } = {}) {
  const run = async () => {
    let stored = null;
    try {
      stored = await invoke('load_settings');
    } catch {
      stored = null;
    }
    if (onlyWhenLoaded && !isRecord(stored)) return;
    const base = hasKeys(stored) ? stored : defaultsCopy();
    overlay(base);
    await invoke('save_settings', { settings: base });
  };
  return queueSettingsWrite(run);
}

// The merge-save of one key, in the background.
export function savePathwayField(key, value) {
  mergeSaveSettings((base) => {
    base[key] = value;
  }).catch(() => console.error(`save_settings failed for ${key}`));
}

export function applyFontsAndTheme() {
  const s = page.settings;
  const { base, conn, unproto } = fontSizes(s);
  const root = document.documentElement;
  root.style.setProperty('--app-font-size', `${Math.round(base)}px`);
  root.style.setProperty('--conn-font-size', `${Math.round(conn)}px`);
  root.style.setProperty('--unproto-font-size', `${Math.round(unproto)}px`);
  root.setAttribute('data-theme', themeAttribute(s.theme));
  const connHint = $('conn-fontsize-hint');
  if (connHint) connHint.textContent = fontHint(s.connFontSize ?? -2, conn);
  const unHint = $('unproto-fontsize-hint');
  if (unHint) unHint.textContent = fontHint(s.unprotoFontSize ?? -2, unproto);
  announce('fonts-applied');
}

export function applyPanelVisibility() {
  const hide = Boolean(page.settings.onlyUnproto);
  for (const id of ['left-panel', 'divider']) {
    const node = $(id);
    if (node) node.style.display = hide ? 'none' : '';
  }
}

export function setToolbarButtons({ only = true } = {}) {
  const s = page.settings;
  $('u-dedup-btn')?.classList.toggle('active', Boolean(s.deduplicatePackets));
  $('u-simple-btn')?.classList.toggle('active', Boolean(s.simpleUnproto));
  if (only) $('u-only-btn')?.classList.toggle('active', Boolean(s.onlyUnproto));
}

export async function loadSettings() {
  let t;
  try {
    t = await invoke('load_settings');
    if (!isRecord(t)) throw new Error('settings are not a record');
  } catch {
    page.settings = defaultsCopy();
    setToolbarButtons({ only: false });
    return;
  }
  const copy = normalizeFontSettings({ ...t });
  delete copy.unprotoColors;
  page.settings = copy;
  const host = $('host');
  const port = $('port');
  if (t.callsign && host) host.placeholder = t.callsign;
  if (t.host && host) host.value = t.host;
  if (t.port && port) port.value = t.port;
  if (t.unprotoTo && $('unproto-to')) $('unproto-to').value = t.unprotoTo;
  if (t.unprotoVia && $('unproto-via')) $('unproto-via').value = t.unprotoVia;
  announce('settings-loaded');
  applyFontsAndTheme();
  if (t.autoConnect && t.callsign && t.host) announce('auto-connect-wanted', { host: t.host, port: Number(t.port) });
  setToolbarButtons();
  applyPanelVisibility();
}

function setField(row, value) {
  const node = $(row.id);
  if (!node) return;
  if (row.kind === 'check') node.checked = Boolean(value);
  else node.value = value;
}

function readField(row) {
  const node = $(row.id);
  if (!node) return undefined;
  return row.kind === 'check' ? node.checked : node.value;
}

export function fieldsPopulate(prefs) {
  for (const row of SETTING_FIELDS) setField(row, row.into(prefs[row.key]));
  setField({ id: 'set-host', kind: 'text' }, $('host')?.value || prefs.host || '');
  setField({ id: 'set-port', kind: 'text' }, $('port')?.value || prefs.port || 8000);
  setField({ id: 'set-mb-callsign', kind: 'text' }, composeBoardCall(prefs));
  // The list shows KISS for a record without a protocol, and its parameters
  // with it.
  const protocol = prefs.protocol || 'KISS';
  $('kiss-settings-group')?.classList.toggle('hidden', protocol !== 'KISS');
  $('mb-aliases-row')?.classList.toggle('hidden', !prefs.messageBoardPrivacy);
  showProtocol(protocol);
}

export function fieldsCollect(base) {
  for (const row of SETTING_FIELDS) {
    const v = readField(row);
    if (v !== undefined) base[row.key] = row.from(v);
  }
  const board = readField({ id: 'set-mb-callsign', kind: 'text' });
  if (board !== undefined) Object.assign(base, splitBoardCall(board));
  return base;
}

export function openSettings() {
  const prefs = Object.keys(page.settings).length ? page.settings : defaultsCopy();
  fieldsPopulate(prefs);
  $('settings-overlay')?.classList.add('open');
  setToolbarButtons({ only: false });
}

function closeSettings() {
  $('settings-overlay')?.classList.remove('open');
}

function saveSettingsDialog() {
  return mergeSaveSettings((base) => {
    fieldsCollect(base);
    base.unprotoTo = ($('unproto-to')?.value ?? '').trim();
    base.unprotoVia = ($('unproto-via')?.value ?? '').trim();
    const copy = { ...base };
    delete copy.unprotoColors;
    page.settings = copy;
    applyFontsAndTheme();
    if ($('host')) {
      $('host').value = copy.host ?? '';
      $('host').placeholder = 'IP or hostname';
    }
    if ($('port')) $('port').value = copy.port ?? '';
    setToolbarButtons();
    applyPanelVisibility();
    closeSettings();
    announce('settings-saved');
  }).catch(() => console.error('save failed'));
}

async function resetSettings() {
  try {
    await invoke('reset_settings');
  } catch {
    console.error('reset failed');
    return;
  }
  closeSettings();
  $('reset-overlay')?.classList.add('open');
}

export function wireSettings() {
  $('settings-btn')?.addEventListener('click', openSettings);
  $('close-settings')?.addEventListener('click', closeSettings);
  $('settings-cancel')?.addEventListener('click', closeSettings);
  $('settings-save')?.addEventListener('click', () => {
    saveSettingsDialog();
  });
  $('settings-reset')?.addEventListener('click', resetSettings);
  $('close-reset-overlay')?.addEventListener('click', () => $('reset-overlay')?.classList.remove('open'));
  // Theme preview, upper-casing, the privacy row and the font offset
  // fields are handled by the markup itself.
  for (const button of document.querySelectorAll('[data-sound-test]')) {
    button.addEventListener('click', () => playTest(button.dataset.soundTest));
  }
}

function playTest(selectId) {
  const name = $(selectId)?.value;
  const volumeNode = $('set-sound-volume');
  const volume = volumeNode ? volumeNode.value : 70;
  sound.playSound?.(name, volume);
}

export { DEFAULT_SETTINGS };
