// The top bar's TNC link: connect with its checks, adopt the link the
// server already holds, disconnect, the AGWPE registration watchdog and the
// small top-bar controls.

import { invoke, isWeb, onRefused } from '../transport.js';
import { commandFamily, isAgwpe } from '../protocol.js';
import { page, $, errorText, subscribe } from './state.js';
import { splitCall } from './calls.js';
import { tabMsg, resetAllTabs } from './tabs.js';
import { mergeSaveSettings } from './settings.js';

export const VERSION = '0.11.38';

let agwRegTimer = null;
// The TNC answers the registration while the connect command is still under
// way, so its confirmation can arrive before the watch is armed.
let agwConfirmed = false;
let failTimer = null;

export function setConnectBtn(label, cls = '') {
  const b = $('connect-btn');
  if (!b) return;
  b.textContent = label;
  b.className = cls;
}

export function setConnStatus(state, text) {
  const s = $('conn-status');
  if (!s) return;
  s.className = state;
  s.textContent = '';
  const dot = document.createElement('span');
  dot.className = `dot ${state === 'connected' ? 'green' : 'gray'}`;
  s.append(dot, ` ${text}`);
}

// The button keeps one width whatever its label says.
export function sizeConnectBtn() {
  const b = $('connect-btn');
  if (!b || typeof getComputedStyle !== 'function') return;
  const cs = getComputedStyle(b);
  const ctx = document.createElement('canvas').getContext('2d');
  if (!ctx) return;
  ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  const widest = Math.max(...['Connecting', 'Disconnect', 'Connect'].map((t) => ctx.measureText(t).width));
  const pad = parseFloat(cs.paddingLeft || '0') + parseFloat(cs.paddingRight || '0');
  b.style.width = `${Math.ceil(widest + pad)}px`;
}

function setSendButtons(enabled) {
  for (const id of ['send-btn', 'unproto-send']) {
    const b = $(id);
    if (b) b.disabled = !enabled;
  }
}

function setAddressInputs(disabled) {
  for (const id of ['host', 'port']) {
    const i = $(id);
    if (i) i.disabled = disabled;
  }
}

function showConnected() {
  setConnStatus('connected', 'Connected');
  setSendButtons(true);
  setConnectBtn('Disconnect', 'disconnect');
  setAddressInputs(true);
}

function clearWatchdog() {
  if (agwRegTimer) clearTimeout(agwRegTimer);
  agwRegTimer = null;
}

export function armAgwRegisterWatch(host, port, call) {
  clearWatchdog();
  if (!isAgwpe(page.settings) || agwConfirmed) return;
  agwRegTimer = setTimeout(() => {
    agwRegTimer = null;
    if (page.conn?.cx && isAgwpe(page.settings)) {
      tabMsg(page.activeTab, 'sys',
        `Connected to ${host}:${port} (AGWPE), but the TNC never confirmed registering ${call}. ` +
        'If that port is a KISS port, set Protocol to KISS (8001).');
    }
  }, 6000);
}

// Web mode: another browser tab may already hold a live link to this TNC;
// opening a second one would tear that one down.
export async function adoptExistingConnection(host, port) {
  if (!isWeb) return false;
  let snap;
  try {
    const r = await fetch('/api/state');
    snap = await r.json();
  } catch {
    return false;
  }
  const list = Array.isArray(snap?.connections) ? snap.connections : [];
  const found = list.find((c) => c && c.connected === true && c.host === host && c.port === Number(port));
  if (!found) return false;
  page.conn = { id: found.id, host: found.host, port: found.port, cx: true };
  if ($('host')) $('host').value = found.host;
  if ($('port')) $('port').value = found.port;
  showConnected();
  tabMsg(page.activeTab, 'sys', `Using the TNC connection this server already has: ${found.host}:${found.port}`);
  return true;
}

function readPort() {
  const n = parseInt($('port')?.value ?? '', 10);
  return Number.isFinite(n) && n !== 0 ? n : 8001;
}

export async function connectTnc() {
  const host = ($('host')?.value ?? '').trim();
  const port = readPort();
  const callsign = String(page.settings.callsign ?? '').trim();
  if (!callsign || !host) {
    // As a click, so every module that follows the dialog's opening sees it.
    $('settings-btn')?.click();
    setTimeout(() => $(callsign ? 'set-host' : 'set-call')?.focus(), 100);
    return;
  }
  if (await adoptExistingConnection(host, port)) return;
  const { base, ssid } = splitCall(callsign);
  agwConfirmed = false;
  setConnStatus('connecting', 'Connecting...');
  setConnectBtn('Connecting', 'connecting');
  const conn = { id: `c-${Date.now()}`, host, port, cx: false };
  page.conn = conn;
  try {
    await invoke(commandFamily(page.settings).open, { id: conn.id, label: base, host, port, callsign: base, ssid });
  } catch (e) {
    if (page.conn === conn) showConnectFailure(errorText(e).replace(/^Error:\s*/, ''));
    return;
  }
  if (page.conn !== conn) return;
  conn.cx = true;
  showConnected();
  $('compose-in')?.focus();
  tabMsg(page.activeTab, 'sys', `TNC connected to ${host}:${port}`);
  armAgwRegisterWatch(host, port, callsign);
  Object.assign(page.settings, { host, port, callsign });
  mergeSaveSettings((record) => {
    Object.assign(record, { host, port: Number(port), callsign });
  }, { onlyWhenLoaded: true }).catch(() => {});
}

function showConnectFailure(message) {
  setConnStatus('idle', 'Disconnected');
  setConnectBtn('Connect');
  tabMsg(page.activeTab, 'sys', message);
  const b = $('connect-btn');
  if (!b) return;
  b.title = message;
  b.style.borderColor = 'var(--red)';
  if (failTimer) clearTimeout(failTimer);
  failTimer = setTimeout(() => {
    b.style.borderColor = '';
    b.title = 'Connect to the TNC';
  }, 5000);
}

export async function disconnectTnc() {
  const conn = page.conn;
  if (!conn) return;
  const closing = invoke(commandFamily(page.settings).close, { id: conn.id }).catch(() => {});
  conn.cx = false;
  page.conn = null;
  clearWatchdog();
  setConnStatus('idle', 'Disconnected');
  setSendButtons(false);
  setConnectBtn('Connect');
  setAddressInputs(false);
  resetAllTabs();
  await closing;
}

function onConnectClick() {
  if (page.conn?.cx) {
    disconnectTnc();
    return;
  }
  if (page.connecting) return;
  page.connecting = true;
  connectTnc().finally(() => {
    page.connecting = false;
  });
}

export function scheduleAutoConnect(host, port) {
  setTimeout(async () => {
    if (page.conn?.cx || page.connecting) return;
    if (await adoptExistingConnection(host, port)) return;
    $('connect-btn')?.click();
  }, 500);
}

export function onTncConnected({ payload }) {
  if (!page.conn || payload?.id !== page.conn.id) return;
  page.conn.cx = true;
  showConnected();
}

export function onTncDisconnected({ payload }) {
  if (!page.conn || payload?.id !== page.conn.id) return;
  disconnectTnc();
}

export function onSystemMessage({ payload }) {
  if (!/agw registered/i.test(String(payload?.text ?? ''))) return;
  agwConfirmed = true;
  clearWatchdog();
}

export function wireConnection() {
  // The station refused the page's requests (opened under a name it does
  // not answer): its sentence says which addresses work.
  onRefused((text) => tabMsg(page.activeTab, 'sys', text));
  $('connect-btn')?.addEventListener('click', onConnectClick);
  $('fullscreen-btn')?.addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen?.().catch(() => {});
    else document.documentElement.requestFullscreen?.().catch(() => {});
  });
  const help = $('help-overlay');
  $('help-btn')?.addEventListener('click', () => help?.classList.add('open'));
  $('close-help')?.addEventListener('click', () => help?.classList.remove('open'));
  help?.addEventListener('click', (e) => {
    if (e.target === help) help.classList.remove('open');
  });
  const version = $('help-version');
  if (version) version.textContent = `v${VERSION}`;
  setConnStatus('idle', 'Disconnected');
  setSendButtons(false);
}

subscribe('fonts-applied', sizeConnectBtn);
subscribe('auto-connect-wanted', ({ host, port }) => scheduleAutoConnect(host, port));
