// The four connected-mode tabs: transcripts, the command line, the session
// events and the retry line under the transcript.

import { invoke } from '../transport.js';
import { commandFamily } from '../protocol.js';
import * as sound from '../sound.js';
import {
  page, $, el, linkUp, onNextFrame, clearSoon, errorText, subscribe, TAB_COUNT, TRANSCRIPT_CAP,
} from './state.js';
import { fmtCall } from './calls.js';
import { ListView } from './list-view.js';
import {
  parseCommandLine, isBareLine, normalizeReceived, isEchoOf, retryColor, retryLineText,
} from './command-line.js';
import { rawEntries, makeRawNode } from './monitor.js';

let seq = 0;

const transcriptView = new ListView((m) => el('div', `left-msg ${m.dir}`, m.text));
const rawView = new ListView(makeRawNode);
// What left-msgs shows now: {tab, mode: 'msgs'|'placeholder'|'raw'|'raw-empty'}.
let shown = null;

const validTab = (tab) => Number.isInteger(tab) && tab >= 0 && tab < TAB_COUNT;

export function tabMsg(tab, dir, text) {
  const t = page.tabs[tab];
  if (!t) return;
  t.msgs.push({ dir, text: String(text), seq: seq++ });
  if (t.msgs.length > TRANSCRIPT_CAP) t.msgs.splice(0, t.msgs.length - TRANSCRIPT_CAP);
  if (tab === page.activeTab) scheduleTabDraw();
}

// Received text continues the tab's last received block.
function appendReceived(tab, text) {
  const t = page.tabs[tab];
  const last = t.msgs[t.msgs.length - 1];
  if (last && last.dir === 'rx') {
    last.text += text;
    last.changed = true;
    if (tab === page.activeTab) scheduleTabDraw();
  } else {
    tabMsg(tab, 'rx', text);
  }
}

function scheduleTabDraw() {
  onNextFrame('tab', drawActiveTab);
}

function placeholderText(t) {
  if (t.state === 'connected') return `Connected to ${t.remote}. Type a message.`;
  if (t.state === 'connecting') return 'Connecting...';
  return ':c CALLSIGN to connect';
}

function setRawMode(raw) {
  for (const tab of document.querySelectorAll('.mode-tab')) tab.style.display = raw ? 'none' : '';
  for (const id of ['via-area', 'compose']) {
    const n = $(id);
    if (n) n.style.display = raw ? 'none' : '';
  }
}

// Draws left-msgs, incrementally when it already shows the same list.
function drawActiveTab() {
  const box = $('left-msgs');
  if (!box) return;
  const raw = Boolean(page.settings.rawKissDisplay);
  setRawMode(raw);
  const tab = page.activeTab;
  if (raw) {
    const list = rawEntries();
    if (!list.length) {
      shown = { tab, mode: 'raw-empty' };
      box.textContent = '';
      box.append(el('div', 'left-msg sys', 'Raw KISS mode enabled. Displaying full raw frames.'));
      return;
    }
    if (shown?.mode === 'raw') rawView.sync(list);
    else rawView.rebuild(box, list);
    shown = { tab, mode: 'raw' };
    return;
  }
  const t = page.tabs[tab];
  if (!t.msgs.length) {
    shown = { tab, mode: 'placeholder' };
    box.textContent = '';
    box.append(el('div', 'left-msg sys', placeholderText(t)));
    return;
  }
  if (shown?.mode === 'msgs' && shown.tab === tab) transcriptView.sync(t.msgs);
  else transcriptView.rebuild(box, t.msgs);
  shown = { tab, mode: 'msgs' };
}

// Redraws the tab's panel from scratch (tab switch, settings change).
export function renderTab(tab) {
  if (tab !== page.activeTab) return;
  shown = null;
  drawActiveTab();
}

// A redraw that can wait for the next frame (new raw frames).
export function refreshPanel() {
  scheduleTabDraw();
}

export function refreshTabBar() {
  document.querySelectorAll('.mode-tab').forEach((node, i) => {
    const t = page.tabs[i];
    if (!t) return;
    const dot = node.querySelector('.conn-dot');
    if (dot) {
      const color = t.state === 'connected' ? 'green' : t.state === 'connecting' ? 'yellow' : 'gray';
      dot.className = `conn-dot ${color}`;
    }
    const label = node.querySelector('.remote-label');
    if (label) label.textContent = t.state === 'connected' ? ` - ${t.remote}` : '';
    node.title = t.state === 'connected' && t.digis.length ? `${t.remote} via ${t.digis.join(' ')}` : '';
  });
  // The placeholder of an empty transcript follows the tab's state.
  if (shown?.mode === 'placeholder') scheduleTabDraw();
}

export function flashTab(tab) {
  const node = document.querySelectorAll('.mode-tab')[tab];
  if (!node) return;
  node.classList.remove('tab-flash');
  void node.offsetWidth;
  node.classList.add('tab-flash');
  setTimeout(() => node.classList.remove('tab-flash'), 2400);
}

export function selectTab(tab) {
  if (!validTab(tab)) return;
  page.activeTab = tab;
  document.querySelectorAll('.mode-tab').forEach((node, i) => node.classList.toggle('active', i === tab));
  renderTab(tab);
}

function setTabState(tab, state, remote) {
  const t = page.tabs[tab];
  t.state = state;
  if (remote !== undefined) t.remote = remote;
  refreshTabBar();
}

// The TNC link closed: every tab is disconnected; transcripts stay.
export function resetAllTabs() {
  for (const t of page.tabs) {
    t.state = 'disconnected';
    t.remote = '';
  }
  refreshTabBar();
}

// ---- command line ----

function sendData(tab, text) {
  return invoke(commandFamily(page.settings).data, { connId: page.conn?.id, tab, text });
}

export async function handleCommand() {
  const input = $('compose-in');
  if (!input) return;
  const text = input.value.trim();
  const via = ($('via-input')?.value ?? '').trim();
  const tab = page.activeTab;
  const t = page.tabs[tab];
  const cmd = parseCommandLine(text);

  if (cmd.kind === 'cr') {
    if (!linkUp() || t.state !== 'connected') return;
    try {
      await sendData(tab, '\r');
    } catch (e) {
      tabMsg(tab, 'sys', `Send failed: ${errorText(e)}`);
    }
    clearSoon(input);
    return;
  }

  if (cmd.kind === 'connect') {
    if (!cmd.target || !linkUp()) {
      tabMsg(tab, 'sys', 'Not connected to TNC');
      clearSoon(input);
      return;
    }
    tabMsg(tab, 'sys', `Connecting to ${cmd.target}${via ? ` via ${via}` : ''}...`);
    t.digis = via ? via.split(/\s+/).map((p) => p.toUpperCase()).filter((p) => p !== '') : [];
    setTabState(tab, 'connecting', cmd.target);
    try {
      await invoke(commandFamily(page.settings).sessionOpen, {
        connId: page.conn.id, tab, remote: cmd.remote, remoteSsid: cmd.ssid, via,
      });
    } catch (e) {
      tabMsg(tab, 'sys', `Connect failed: ${errorText(e)}`);
      setTabState(tab, 'disconnected');
    }
    clearSoon(input);
    window.resetHistoryNav?.('compose-in');
    return;
  }

  if (cmd.kind === 'disconnect') {
    if (t.state === 'connected' || t.state === 'connecting') {
      tabMsg(tab, 'sys', 'Disconnecting...');
      try {
        if (!page.conn) throw new Error('Not connected to TNC');
        await invoke(commandFamily(page.settings).sessionClose, { connId: page.conn.id, tab });
      } catch (e) {
        tabMsg(tab, 'sys', `Disconnect failed: ${errorText(e)}`);
      }
      setTabState(tab, 'disconnected', '');
    }
    clearSoon(input);
    return;
  }

  if (!linkUp()) {
    tabMsg(tab, 'sys', 'Not connected');
    return;
  }
  if (t.state !== 'connected') {
    tabMsg(tab, 'sys', 'Not connected to any station. Use :c CALLSIGN');
    clearSoon(input);
    return;
  }
  try {
    await sendData(tab, cmd.text);
    clearSoon(input);
  } catch (e) {
    tabMsg(tab, 'sys', `Send failed: ${errorText(e)}`);
  }
}

// ---- session events ----

function sessionTab(payload) {
  const tab = payload?.tab;
  return validTab(tab) ? tab : null;
}

export function onSessionConnecting({ payload }) {
  const tab = sessionTab(payload);
  if (tab === null) return;
  setTabState(tab, 'connecting', String(payload.remote ?? ''));
}

export function onSessionConnected({ payload }) {
  const tab = sessionTab(payload);
  if (tab === null) return;
  const who = fmtCall(String(payload.remote ?? ''), payload.remote_ssid);
  setTabState(tab, 'connected', who);
  tabMsg(tab, 'sys', `Connected to ${who}`);
  if (payload.incoming === true) {
    flashTab(tab);
    sound.playSound?.(page.settings.soundConnect, page.settings.soundVolume);
  }
}

export function onChatBell({ payload }) {
  const tab = sessionTab(payload);
  if (tab === null) return;
  tabMsg(tab, 'sys', '*** BELL ***');
  if (tab !== page.activeTab) flashTab(tab);
  sound.playSound?.(page.settings.soundBell, page.settings.soundVolume);
}

export function onSessionDisconnected({ payload }) {
  const tab = sessionTab(payload);
  if (tab === null) return;
  setTabState(tab, 'disconnected', '');
  tabMsg(tab, 'sys', payload.reason ? String(payload.reason) : 'Disconnected');
  stopCountdown();
  const line = $('retry-indicator');
  if (line) line.className = 'retry-indicator';
}

// The echo of our own line is recognised only once the station reports the
// line sent, so a failed send never hides the next identical received line.
export function onSessionSent({ payload }) {
  const tab = sessionTab(payload);
  if (tab === null) return;
  const text = String(payload.text ?? '');
  const bare = isBareLine(text);
  page.tabs[tab].lastSentText = bare ? '' : text;
  tabMsg(tab, 'tx', bare ? '[CR]' : text);
}

export function onSessionIframe({ payload }) {
  const tab = sessionTab(payload);
  if (tab === null) return;
  const t = page.tabs[tab];
  const norm = normalizeReceived(payload.text);
  const echo = isEchoOf(norm, t.lastSentText);
  t.lastSentText = null;
  if (echo) return;
  appendReceived(tab, norm);
}

// ---- retry line ----

let countdown = null;
let ackTimer = null;

function stopCountdown() {
  if (countdown) clearInterval(countdown);
  countdown = null;
}

export function onSessionRetry({ payload }) {
  const tab = sessionTab(payload);
  if (tab === null || tab !== page.activeTab) return;
  const line = $('retry-indicator');
  if (!line) return;
  const retry = Number(payload.retry) || 0;
  const max = payload.max;
  const text = payload.text;
  // Tenths of a second, counted as integers so the display never drifts.
  let tenths = Math.round((Number(payload.t1_ms) || 0) / 100);
  line.textContent = retryLineText(retry, max, text, tenths / 10);
  line.className = 'retry-indicator show';
  line.style.color = retryColor(retry);
  stopCountdown();
  countdown = setInterval(() => {
    tenths -= 1;
    if (tenths <= 0) {
      tenths = 0;
      stopCountdown();
    }
    line.textContent = retryLineText(retry, max, text, tenths / 10);
  }, 100);
}

export function onSessionAck({ payload }) {
  const tab = sessionTab(payload);
  if (tab === null) return;
  stopCountdown();
  if (tab !== page.activeTab) return;
  const line = $('retry-indicator');
  if (!line) return;
  line.textContent = '\u2713 ACK';
  line.className = 'retry-indicator show';
  line.style.color = '#006600';
  if (ackTimer) clearTimeout(ackTimer);
  ackTimer = setTimeout(() => {
    line.className = 'retry-indicator';
  }, 2000);
}

// ---- wiring ----

function wireDivider() {
  const divider = $('divider');
  const left = $('left-panel');
  if (!divider || !left) return;
  let dragging = false;
  divider.addEventListener('mousedown', (e) => {
    dragging = true;
    divider.classList.add('active');
    document.body.style.cursor = 'col-resize';
    e.preventDefault();
  });
  document.addEventListener('mousemove', (e) => {
    if (!dragging) return;
    const w = Math.max(250, Math.min(e.clientX - 2, window.innerWidth - 350));
    left.style.width = `${w}px`;
    left.style.flex = 'none';
  });
  document.addEventListener('mouseup', () => {
    if (!dragging) return;
    dragging = false;
    divider.classList.remove('active');
    document.body.style.cursor = '';
  });
}

export function wireTabs() {
  document.querySelectorAll('.mode-tab').forEach((node, i) => {
    node.addEventListener('click', () => selectTab(i));
  });
  $('left-clear')?.addEventListener('click', () => {
    if (page.settings.rawKissDisplay) rawEntries().length = 0;
    else page.tabs[page.activeTab].msgs.length = 0;
    renderTab(page.activeTab);
  });
  $('compose-in')?.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      handleCommand();
    }
  });
  $('send-btn')?.addEventListener('click', () => handleCommand());
  wireDivider();
  refreshTabBar();
  renderTab(page.activeTab);
}

subscribe('settings-saved', () => renderTab(page.activeTab));
subscribe('raw-frame-added', refreshPanel);
