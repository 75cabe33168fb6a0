// Per-field input history: the page's cache of the station's history store,
// storing on every send gesture, Up/Down recall and the suggestion pop-ups of
// the three callsign fields.
import {
  HISTORY_KEYS, historyCap, historyKey, idleRecall, recallNewer, recallOlder,
  suggestionEntries, withEntry, withoutEntry,
} from './history/store.js';

const ipc = window.__VYR_IPC__;
const invoke = ipc ? ipc.invoke.bind(ipc) : null;
const $ = (id) => document.getElementById(id);

const cache = new Map();
const historyNavState = {};
const hideTimers = new Map();

function send(cmd, args) {
  if (!invoke) return;
  try {
    Promise.resolve(invoke(cmd, args)).catch(() => {});
  } catch {
    // a failed history write only costs the station's copy of the entry
  }
}

function activeTab() {
  const tab = document.querySelector('.mode-tab.active');
  if (!tab) return 1;
  const all = [...document.querySelectorAll('.mode-tab')];
  return all.indexOf(tab) + 1;
}

function keyOf(fieldId) {
  return historyKey(fieldId, activeTab());
}

function listOf(key) {
  return cache.get(key) ?? [];
}

function store(key, value, cap) {
  const next = withEntry(listOf(key), value, cap);
  if (!next) return;
  cache.set(key, next);
  send('save_history', { key, value, max: cap });
}

function navState(fieldId) {
  if (!historyNavState[fieldId]) historyNavState[fieldId] = idleRecall();
  return historyNavState[fieldId];
}

function resetHistoryNav(fieldId) {
  historyNavState[fieldId] = idleRecall();
}

function fieldText(fieldId) {
  return String($(fieldId)?.value ?? '').trim();
}

function storeCommandLine() {
  const msg = fieldText('compose-in');
  if (msg) {
    store(keyOf('compose-in'), msg, historyCap('compose-in'));
    resetHistoryNav('compose-in');
  }
  const via = fieldText('via-input').toUpperCase();
  if (via) store(keyOf('via-input'), via, historyCap('via-input'));
  resetHistoryNav('via-input');
}

function storeUnprotoForm() {
  const msg = fieldText('unproto-msg');
  if (msg) {
    store(keyOf('unproto-msg'), msg, historyCap('unproto-msg'));
    resetHistoryNav('unproto-msg');
  }
  for (const id of ['unproto-to', 'unproto-via']) {
    const value = fieldText(id).toUpperCase();
    if (value) store(keyOf(id), value, historyCap(id));
    resetHistoryNav(id);
  }
}

// --- Up/Down recall ---

function showRecalled(field, text) {
  field.value = text;
  const end = field.value.length;
  try {
    field.setSelectionRange(end, end);
  } catch {
    // fields without a caret
  }
}

function setupCmdHistory(fieldId, keyOrFn) {
  const field = $(fieldId);
  if (!field) return;
  const key = () => (typeof keyOrFn === 'function' ? keyOrFn() : keyOrFn);
  field.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    if (e.shiftKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    const list = listOf(key());
    const step = e.key === 'ArrowUp'
      ? recallOlder(navState(fieldId), list, field.value)
      : recallNewer(navState(fieldId), list);
    if (!step) return;
    historyNavState[fieldId] = step.state;
    showRecalled(field, step.text);
  });
  field.addEventListener('input', () => {
    historyNavState[fieldId] = idleRecall(field.value);
  });
}

// --- suggestion pop-ups ---

function panelOf(fieldId) {
  return $('sug-' + fieldId);
}

function closePanel(panel) {
  panel.classList.remove('open');
}

function suggestionItem(fieldId, value) {
  const item = document.createElement('div');
  item.className = 'sug-item';
  item.setAttribute('data-val', value);
  const text = document.createElement('span');
  text.className = 'sug-val';
  text.textContent = value;
  const del = document.createElement('span');
  del.className = 'sug-del';
  del.title = 'Remove from history';
  const img = document.createElement('img');
  img.src = '/redx.png';
  img.width = 20;
  img.height = 20;
  img.alt = 'remove';
  del.append(img);
  item.append(text, del);
  // mousedown, not click: the field keeps the focus and its blur timer does
  // not race the pick
  item.addEventListener('mousedown', (e) => {
    e.preventDefault();
    if (del.contains(e.target)) deleteSuggestion(fieldId, value);
    else pickSuggestion(fieldId, value);
  });
  return item;
}

function showSuggestions(fieldId) {
  const panel = panelOf(fieldId);
  if (!panel) return;
  clearTimeout(hideTimers.get(fieldId));
  const entries = suggestionEntries(listOf(keyOf(fieldId)));
  panel.replaceChildren(...entries.map((value) => suggestionItem(fieldId, value)));
  panel.classList.toggle('open', entries.length > 0);
}

function hideSuggestions(fieldId) {
  const panel = panelOf(fieldId);
  if (!panel) return;
  clearTimeout(hideTimers.get(fieldId));
  hideTimers.set(fieldId, setTimeout(() => closePanel(panel), 300));
}

function pickSuggestion(fieldId, value) {
  const field = $(fieldId);
  if (field) {
    field.value = value;
    field.dispatchEvent(new Event('valuepicked'));
  }
  const panel = panelOf(fieldId);
  if (panel) closePanel(panel);
}

function deleteSuggestion(fieldId, value) {
  const key = keyOf(fieldId);
  cache.set(key, withoutEntry(listOf(key), value));
  send('remove_history', { key, value });
  showSuggestions(fieldId);
}

// --- wiring ---

function selectTab(e) {
  const tab = e.target.closest?.('.mode-tab');
  if (!tab || tab.classList.contains('active')) return;
  for (const other of document.querySelectorAll('.mode-tab.active')) other.classList.remove('active');
  tab.classList.add('active');
}

function plainEnter(e) {
  return e.key === 'Enter' && !e.shiftKey;
}

function wire() {
  // Capture phase on the document: the fields are read before the sending
  // code's own handlers can clear them.
  document.addEventListener('click', (e) => {
    const target = e.target;
    if (target.closest?.('#send-btn')) storeCommandLine();
    else if (target.closest?.('#unproto-send')) storeUnprotoForm();
  }, true);
  document.addEventListener('keydown', (e) => {
    if (!plainEnter(e)) return;
    if (e.target?.id === 'compose-in') storeCommandLine();
    else if (e.target?.id === 'unproto-msg') storeUnprotoForm();
  }, true);
  document.addEventListener('mousedown', (e) => {
    if (e.target.closest?.('.sug-wrap')) return;
    for (const panel of document.querySelectorAll('.sug-panel.open')) closePanel(panel);
  });
  $('mode-tabs')?.addEventListener('click', selectTab);
  for (const id of ['compose-in', 'via-input', 'unproto-msg', 'unproto-to', 'unproto-via']) {
    setupCmdHistory(id, () => keyOf(id), historyCap(id));
  }
}

function loadAll() {
  if (!invoke) return;
  for (const key of HISTORY_KEYS) {
    Promise.resolve()
      .then(() => invoke('load_history', { key }))
      .then((list) => cache.set(key, Array.isArray(list) ? list.map(String) : []))
      .catch(() => {});
  }
}

Object.assign(window, {
  showSuggestions, hideSuggestions, pickSuggestion, deleteSuggestion,
  setupCmdHistory, resetHistoryNav, historyNavState,
});

// The lists are fetched in a task of their own: a dozen requests made inside
// the page's first task would lengthen it for nothing the operator sees yet.
setTimeout(loadAll, 0);
wire();
