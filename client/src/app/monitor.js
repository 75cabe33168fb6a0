// The unproto monitor: every frame heard or sent, the three view switches,
// clickable digipeater paths and the UI send form.

import { invoke } from '../transport.js';
import { commandFamily } from '../protocol.js';
import { page, $, el, linkUp, onNextFrame, timeText, errorText, announce, subscribe } from './state.js';
import { splitCall } from './calls.js';
import {
  timedHeader, parseHeader, headerPathText, normalizePath, shownPath, viaTokensFromHeader,
  mergeViaInto, joinMergedPath, dedupKey, payloadLines, rawHeaderLine, ignoredDestinations,
} from './header.js';
import { savePathwayField, applyPanelVisibility } from './settings.js';
import { RowChunks } from './row-chunks.js';

const frames = []; // unprotoFrames: oldest first
const rawList = []; // rawKissEntries
let seq = 0;

// What the monitor shows (`shown`), and a full drawing in progress
// (`building`) that replaces it once it has caught up with the list.
let shown = null;
let building = null;
let fullRedraw = true;

// The script time one animation frame may spend on new entries; a burst or a
// replay is drawn over a few frames instead of in one long task.
const DRAW_BUDGET_MS = 4;
// Entries drawn per frame however slow the machine, so a drawing always ends.
const DRAW_AT_LEAST = 16;

export function rawEntries() {
  return rawList;
}

export function monitorFrames() {
  return frames;
}

function cap() {
  const m = Number(page.settings.maxLines);
  return m ? m : 500;
}

function keyOf(rec) {
  rec.key ??= dedupKey(rec.src, rec.dst, rec.payload);
  return rec.key;
}

export function ingestUnproto(src, dst, payload, time, frameType, radioHeader, rawKiss, sent) {
  if (frameType === 'DBG' && page.settings.debugTxEnabled === false) return;
  const rec = {
    src: String(src ?? ''), dst: String(dst ?? ''), payload: String(payload ?? ''),
    ts: time || timeText(), frameType: String(frameType ?? ''), radioHeader: String(radioHeader ?? ''),
    rawKiss: String(rawKiss ?? ''), sent: Boolean(sent), seq: seq++,
  };
  frames.push(rec);
  const limit = cap();
  if (frames.length > limit) frames.splice(0, frames.length - limit);
  if (page.settings.rawKissDisplay && rec.rawKiss) {
    rawList.push({ ts: rec.ts, header: rawHeaderLine(rec), hex: rec.rawKiss, isSent: rec.sent, seq: rec.seq });
    if (rawList.length > limit) rawList.splice(0, rawList.length - limit);
    announce('raw-frame-added');
  }
  onNextFrame('monitor', drawMonitor);
}

export function onUnprotoFrame({ payload: p }) {
  if (!p) return;
  ingestUnproto(p.source, p.dest, p.info, null, p.frame_type || 'UI-', p.radio_header ?? '', p.raw_kiss_data ?? '', Boolean(p.sent));
}

export function onUiSent({ payload: p }) {
  if (!p) return;
  ingestUnproto(page.settings.callsign || 'N0CALL', p.dest, p.text, null, 'UI+', p.radio_header ?? '', p.raw_kiss ?? '', true);
}

// ---- drawing ----

function displayVia(rec) {
  if (page.settings.deduplicatePackets && rec.dedupVia?.length) return joinMergedPath(rec.dedupVia);
  return headerPathText(rec.radioHeader);
}

function viaSpan(pathText, prefix) {
  const path = normalizePath(pathText);
  if (!path) return el('span', 'h-via');
  const span = el('span', 'h-via clickable', prefix + shownPath(pathText));
  span.dataset.via = path;
  span.title = 'Click to load this path';
  return span;
}

function headerNode(rec) {
  const s = page.settings;
  const line = el('div', 'u-header');
  if (!rec.radioHeader) {
    line.append(el('span', 'h-time', rec.ts), ' ', el('span', 'h-src', rec.src), ' ',
      el('span', 'h-meta', `${rec.dst} ${rec.frameType || 'UI'}`));
    return line;
  }
  if (s.simpleUnproto) {
    line.append(el('span', 'h-time', rec.ts), ' ', el('span', 'h-src', rec.src), ' to ', el('span', 'h-dst', rec.dst),
      s.hideVia ? el('span', 'h-via') : viaSpan(displayVia(rec), ' via '));
    return line;
  }
  const timed = timedHeader(rec.radioHeader, rec.ts);
  const h = parseHeader(timed);
  if (!h) {
    line.textContent = timed;
    return line;
  }
  line.append(el('span', 'h-time', h.time), ' ', el('span', 'h-src', h.src), ' ', el('span', 'h-to', 'to'), ' ',
    el('span', 'h-dst', h.dst), ' ');
  if (!s.hideVia) line.append(viaSpan(displayVia(rec), ' via '));
  line.append(' ', el('span', 'h-meta', h.rest));
  return line;
}

function entryNode(rec) {
  const entry = el('div', 'u-entry');
  entry.append(headerNode(rec));
  for (const text of payloadLines(rec.frameType, rec.payload)) {
    entry.append(el('div', rec.sent ? 'u-payload sent' : 'u-payload', text));
  }
  return entry;
}

function isIgnored(rec, ignored) {
  return Boolean(page.settings.simpleUnproto) && ignored.has(rec.dst.toUpperCase());
}

function ignoredSet() {
  return ignoredDestinations(page.settings.unprotoIgnoredDestinations);
}

// Deduplication: a later copy folds its hops into the kept copy; the kept
// copy's own hops come first.
function foldInto(kept, rec) {
  if (!kept.dedupVia) kept.dedupVia = mergeViaInto([], viaTokensFromHeader(kept.radioHeader));
  mergeViaInto(kept.dedupVia, viaTokensFromHeader(rec.radioHeader));
}

// A drawing of the list: its rows, the drawn records in order, the kept
// copy of each payload while deduplicating, and the last record it has taken.
function newView(container) {
  return { container, rows: new RowChunks(container), drawn: [], keptByKey: new Map(), lastSeq: -1 };
}

// Removes the rows of records that left the list. A kept copy that left hands
// its place to the next copy still in the list, which then shows the paths of
// the copies after it, as a drawing from scratch would.
function dropGone(v, dedup, ignored) {
  const firstSeq = frames.length ? frames[0].seq : Infinity;
  v.drawn = v.rows.dropBefore(v.drawn, firstSeq, (item) => item.rec.seq);
  const orphans = new Set();
  for (const [k, kept] of v.keptByKey) {
    if (kept.seq < firstSeq) {
      v.keptByKey.delete(k);
      orphans.add(k);
    }
  }
  if (!orphans.size || !dedup) return;
  const heirs = [];
  for (const rec of frames) {
    if (rec.seq > v.lastSeq) break;
    const k = keyOf(rec);
    if (!orphans.has(k)) continue;
    const kept = v.keptByKey.get(k);
    if (kept) {
      foldInto(kept, rec);
    } else {
      v.keptByKey.set(k, rec);
      heirs.push(rec);
    }
  }
  for (const rec of heirs) {
    if (isIgnored(rec, ignored)) continue;
    let at = v.drawn.findIndex((item) => item.rec.seq > rec.seq);
    if (at < 0) at = v.drawn.length;
    const node = entryNode(rec);
    v.rows.insertBefore(node, v.drawn[at]?.node ?? null);
    v.drawn.splice(at, 0, { rec, node });
  }
}

// Brings a drawing up to date with the list, within the frame's budget;
// true when it has taken every record.
function advance(v, started) {
  const dedup = Boolean(page.settings.deduplicatePackets);
  const ignored = ignoredSet();
  dropGone(v, dedup, ignored);
  let i = frames.length;
  while (i > 0 && frames[i - 1].seq > v.lastSeq) i -= 1;
  const changed = new Set();
  const firstNew = v.drawn.length;
  for (let taken = 0; i < frames.length; i += 1, taken += 1) {
    if (taken >= DRAW_AT_LEAST && performance.now() - started > DRAW_BUDGET_MS) break;
    const rec = frames[i];
    v.lastSeq = rec.seq;
    if (dedup) {
      const kept = v.keptByKey.get(keyOf(rec));
      if (kept) {
        foldInto(kept, rec);
        changed.add(kept);
        continue;
      }
      v.keptByKey.set(keyOf(rec), rec);
    }
    if (isIgnored(rec, ignored)) continue;
    v.drawn.push({ rec, node: entryNode(rec) });
  }
  for (const item of v.drawn) {
    if (changed.has(item.rec)) {
      const fresh = entryNode(item.rec);
      if (item.node.parentNode) item.node.replaceWith(fresh);
      item.node = fresh;
    }
  }
  v.rows.append(v.drawn.slice(firstNew).map((item) => item.node));
  return i >= frames.length;
}

function drawMonitor() {
  const started = performance.now();
  const box = $('unproto-data');
  if (!box) return;
  if (fullRedraw || !shown || shown.container !== box) {
    // Built apart and shown whole, so a switch never shows a half-drawn list.
    building = newView(document.createElement('div'));
    fullRedraw = false;
  }
  let done;
  if (building) {
    done = advance(building, started);
    if (done) {
      box.replaceChildren(...building.container.childNodes);
      building.container = box;
      building.rows.container = box;
      shown = building;
      building = null;
    }
  } else {
    done = advance(shown, started);
  }
  if (!done) onNextFrame('monitor', drawMonitor);
  if (building) return;
  const count = $('u-count');
  const countText = `(${shown.drawn.length})`;
  if (count && count.textContent !== countText) count.textContent = countText;
  box.scrollTop = box.scrollHeight;
}

// Draws everything again at the next frame (a switch or the settings changed).
export function redrawMonitor() {
  fullRedraw = true;
  onNextFrame('monitor', drawMonitor);
}

export function makeRawNode(entry) {
  const line = el('div', entry.isSent ? 'left-msg raw sent' : 'left-msg raw');
  line.append(el('span', 't', entry.ts), el('span', 'decoded', entry.header), el('span', 'hex', entry.hex));
  return line;
}

// ---- view switches ----

function toggleSwitch(key, buttonId, checkboxId) {
  page.settings[key] = !page.settings[key];
  $(buttonId)?.classList.toggle('active', page.settings[key]);
  const box = $(checkboxId);
  if (box) box.checked = page.settings[key];
  savePathwayField(key, page.settings[key]);
}

// ---- path clicks ----

let press = null;

function hasSelection() {
  const sel = window.getSelection?.();
  return Boolean(sel && !sel.isCollapsed && String(sel).length > 0);
}

function wirePathClicks(box) {
  box.addEventListener('mousedown', (e) => {
    press = { x: e.clientX, y: e.clientY, selected: hasSelection() };
  });
  box.addEventListener('click', (e) => {
    const span = e.target.closest?.('.h-via[data-via]');
    const start = press;
    press = null;
    if (!span || !box.contains(span)) return;
    if (!start || start.selected || hasSelection()) return;
    if (Math.abs(e.clientX - start.x) > 4 || Math.abs(e.clientY - start.y) > 4) return;
    const path = span.dataset.via;
    if (!path) return;
    const field = $('unproto-via');
    if (!field) return;
    field.value = path;
    window.resetHistoryNav?.('unproto-via');
    field.focus({ preventScroll: true });
    field.setSelectionRange?.(path.length, path.length);
    window.hideSuggestions?.('unproto-via');
    scheduleFieldSave('unproto-via', 'unprotoVia');
    updateReverseButton();
  });
}

// ---- UI send form ----

const fieldTimers = new Map();

function saveField(id, key) {
  const value = ($(id)?.value ?? '').trim().toUpperCase();
  page.settings[key] = value;
  savePathwayField(key, value);
}

function scheduleFieldSave(id, key) {
  clearTimeout(fieldTimers.get(id));
  fieldTimers.set(id, setTimeout(() => {
    fieldTimers.delete(id);
    saveField(id, key);
  }, 300));
}

function saveFieldNow(id, key) {
  clearTimeout(fieldTimers.get(id));
  fieldTimers.delete(id);
  saveField(id, key);
}

function viaParts(text) {
  return String(text ?? '').trim().split(/[\s,]+/).filter((p) => p !== '');
}

export function updateReverseButton() {
  const b = $('unproto-via-rev');
  if (!b) return;
  const idle = viaParts($('unproto-via')?.value).length < 2;
  b.setAttribute('data-idle', idle ? '1' : '0');
  b.setAttribute('aria-disabled', idle ? 'true' : 'false');
}

function reversePath() {
  const field = $('unproto-via');
  if (!field) return;
  const parts = viaParts(field.value);
  if (parts.length < 2) return;
  field.value = parts.reverse().join(field.value.includes(',') ? ',' : ' ');
  field.dispatchEvent(new Event('input', { bubbles: true }));
  window.resetHistoryNav?.('unproto-via');
  window.hideSuggestions?.('unproto-via');
  saveFieldNow('unproto-via', 'unprotoVia');
  updateReverseButton();
}

function showStatus(text, isError) {
  const status = $('unproto-status');
  if (!status) return;
  status.textContent = text;
  if (isError) status.style.color = 'var(--red)';
}

export async function sendUnproto() {
  const to = ($('unproto-to')?.value ?? '').trim().toUpperCase();
  const msgField = $('unproto-msg');
  const msg = (msgField?.value ?? '').trim();
  const via = ($('unproto-via')?.value ?? '').trim();
  page.settings.unprotoTo = to;
  page.settings.unprotoVia = via.toUpperCase();
  savePathwayField('unprotoTo', to);
  savePathwayField('unprotoVia', via.toUpperCase());
  if (!to || !msg || !linkUp()) return;
  const { base, ssid } = splitCall(to);
  try {
    await invoke(commandFamily(page.settings).ui, { connId: page.conn.id, dest: base, destSsid: ssid, text: msg, via });
  } catch (e) {
    showStatus(`\u2715 ${errorText(e)}`, true);
    return;
  }
  window.resetHistoryNav?.('unproto-msg');
  setTimeout(() => {
    if (msgField) msgField.value = '';
  }, 0);
  showStatus('', false);
}

export function wireMonitor() {
  const box = $('unproto-data');
  if (box) wirePathClicks(box);
  $('u-dedup-btn')?.addEventListener('click', () => {
    toggleSwitch('deduplicatePackets', 'u-dedup-btn', 'set-dedup');
    redrawMonitor();
  });
  $('u-simple-btn')?.addEventListener('click', () => {
    toggleSwitch('simpleUnproto', 'u-simple-btn', 'set-simple-unproto');
    redrawMonitor();
    applyPanelVisibility();
  });
  $('u-only-btn')?.addEventListener('click', () => {
    toggleSwitch('onlyUnproto', 'u-only-btn', 'set-only-unproto');
    applyPanelVisibility();
  });
  $('u-clear')?.addEventListener('click', () => {
    frames.length = 0;
    redrawMonitor();
  });
  for (const [id, key] of [['unproto-to', 'unprotoTo'], ['unproto-via', 'unprotoVia']]) {
    const field = $(id);
    if (!field) continue;
    field.addEventListener('input', () => {
      field.value = field.value.toUpperCase();
      scheduleFieldSave(id, key);
    });
    field.addEventListener('change', () => saveFieldNow(id, key));
  }
  const via = $('unproto-via');
  if (via) {
    for (const type of ['input', 'keyup', 'valuepicked']) via.addEventListener(type, updateReverseButton);
  }
  $('unproto-via-rev')?.addEventListener('click', reversePath);
  $('unproto-msg')?.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      sendUnproto();
    }
  });
  $('unproto-send')?.addEventListener('click', () => sendUnproto());
  updateReverseButton();
  redrawMonitor();
}


subscribe('settings-loaded', updateReverseButton);
subscribe('settings-saved', redrawMonitor);
