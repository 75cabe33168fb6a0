// Per-theme colour overrides of the monitor and of received session text, and
// the dialog that edits them. Without a host object the module does nothing.
import {
  ROLES, THEME_NAMES, colorsMapAfterSave, dialogColors, isValidColor, overridesFor,
  themeDefaultsFromRules, themeOf,
} from './font-colors/colors.js';
import { queueSettingsWrite } from './settings-writes.js';

const $ = (id) => document.getElementById(id);
const root = document.documentElement;

let cached = null; // the last settings record read or saved here
let dialog = null; // { theme, colors, defaults, background } while the dialog is open

function ipc() {
  return window.__VYR_IPC__;
}

async function loadCached() {
  const record = await ipc().invoke('load_settings');
  if (!record || typeof record !== 'object' || Array.isArray(record)) throw new Error('no settings record');
  cached = record;
  return record;
}

function appliedTheme() {
  return themeOf(root.getAttribute('data-theme'));
}

function fcApplyOverrides(record) {
  const vars = overridesFor(record, appliedTheme());
  for (const [variable, value] of Object.entries(vars)) {
    if (value) root.style.setProperty(variable, value);
    else root.style.removeProperty(variable);
  }
}

function styleRules() {
  const rules = [];
  const visit = (list) => {
    for (const rule of list) {
      if (rule.selectorText !== undefined && rule.style) {
        rules.push({ selector: rule.selectorText, get: (name) => rule.style.getPropertyValue(name) });
      }
      if (rule.cssRules) visit(rule.cssRules);
    }
  };
  for (const sheet of document.styleSheets) {
    let list;
    try {
      list = sheet.cssRules;
    } catch {
      continue; // a sheet of another origin cannot be read
    }
    visit(list);
  }
  return rules;
}

function fcThemeDefaults(theme) {
  const { defaults, background } = themeDefaultsFromRules(styleRules(), theme);
  const computed = getComputedStyle(root).getPropertyValue('--monitor-bg').trim();
  return { defaults, background: background ?? (computed || '#000000') };
}

// --- dialog ---

// Each sample text and the role whose colour paints it.
const SAMPLES = [
  ['fc-s-time', 'time', '12:00:00'],
  ['fc-s-src', 'call', 'QQ0DDD'],
  ['fc-s-to', 'call', 'to'],
  ['fc-s-dst', 'call', 'BEACON'],
  ['fc-s-via', 'via', 'via DIGI1 DIGI2'],
  ['fc-s-meta', 'meta', 'ctl UI pid=F0(Text) len 21'],
  ['fc-s-payload', 'payload', 'This is only a test. I repeat, this is only a test.'],
  ['fc-c-msg', 'connrx', 'Hello from the connected session - payload text color.'],
];

function paintSample() {
  if (!dialog) return;
  for (const block of document.querySelectorAll('#fontcolors-overlay .fc-sample')) {
    block.style.background = dialog.background;
  }
  for (const [id, role, text] of SAMPLES) {
    const el = $(id);
    if (!el) continue;
    el.textContent = text;
    el.style.color = dialog.colors[role];
  }
}

function rowOf(role) {
  return document.querySelector(`#fc-rows .fc-row[data-role="${role}"]`);
}

function showRowColor(role, { text = true, picker = true } = {}) {
  const row = rowOf(role);
  if (!row || !dialog) return;
  const color = dialog.colors[role];
  if (text) {
    const hex = row.querySelector('.fc-hex');
    hex.value = color.toUpperCase();
    hex.classList.remove('bad');
  }
  if (picker) row.querySelector('input[type="color"]').value = color;
  row.querySelector('.fc-swatch').style.background = color;
}

function buildRow({ role, label }) {
  const row = document.createElement('div');
  row.className = 'fc-row';
  row.setAttribute('data-role', role);
  const name = document.createElement('span');
  name.className = 'fc-label';
  name.textContent = label;
  const hex = document.createElement('input');
  hex.type = 'text';
  hex.className = 'fc-hex';
  hex.maxLength = 7;
  hex.spellcheck = false;
  hex.addEventListener('input', () => fcHexText(role, hex));
  hex.addEventListener('blur', () => fcHexBlur(role, hex));
  const swatch = document.createElement('span');
  swatch.className = 'fc-swatch';
  const picker = document.createElement('input');
  picker.type = 'color';
  picker.addEventListener('input', () => fcPick(role, picker.value));
  const reset = document.createElement('button');
  reset.type = 'button';
  reset.className = 'fc-reset';
  reset.title = 'Reset to theme default';
  reset.textContent = '\u21BA';
  reset.addEventListener('click', () => fcResetRow(role));
  row.append(name, hex, swatch, picker, reset);
  return row;
}

function drawDialog() {
  const rows = $('fc-rows');
  if (rows) {
    rows.replaceChildren(...ROLES.map(buildRow));
    for (const { role } of ROLES) showRowColor(role);
  }
  const themeName = $('fc-theme-name2');
  if (themeName) themeName.textContent = THEME_NAMES[dialog.theme];
  paintSample();
}

async function openFontColors() {
  if (!ipc()) return;
  let record;
  try {
    record = await loadCached();
  } catch {
    return;
  }
  const theme = themeOf($('set-theme')?.value);
  const { defaults, background } = fcThemeDefaults(theme);
  dialog = { theme, defaults, background, colors: dialogColors(record, theme, defaults) };
  drawDialog();
  $('fontcolors-overlay')?.classList.add('open');
}

function fcPick(role, value) {
  if (!dialog || !Object.hasOwn(dialog.colors, role) || !isValidColor(value)) return;
  dialog.colors[role] = value.toLowerCase();
  showRowColor(role, { picker: false });
  paintSample();
}

function fcHexText(role, field) {
  if (!dialog || !Object.hasOwn(dialog.colors, role)) return;
  const value = String(field.value).trim();
  if (!isValidColor(value)) {
    field.classList.add('bad');
    return;
  }
  dialog.colors[role] = value.toLowerCase();
  field.classList.remove('bad');
  showRowColor(role, { text: false });
  paintSample();
}

function fcHexBlur(role, field) {
  if (!dialog || !Object.hasOwn(dialog.colors, role)) return;
  field.value = dialog.colors[role].toUpperCase();
  field.classList.remove('bad');
}

function fcResetRow(role) {
  if (!dialog || !Object.hasOwn(dialog.colors, role)) return;
  dialog.colors[role] = dialog.defaults[role];
  showRowColor(role);
  paintSample();
}

function fcDefaults() {
  if (!dialog) return;
  dialog.colors = { ...dialog.defaults };
  drawDialog();
}

function fcCancel() {
  dialog = null;
  $('fontcolors-overlay')?.classList.remove('open');
}

async function fcSave() {
  if (!dialog || !ipc()) return;
  const { theme, colors, defaults } = dialog;
  try {
    await queueSettingsWrite(async () => {
      const record = await ipc().invoke('load_settings');
      if (!record || typeof record !== 'object' || Array.isArray(record)) throw new Error('no settings record');
      record.unprotoColors = colorsMapAfterSave(record.unprotoColors, theme, colors, defaults);
      await ipc().invoke('save_settings', { settings: record });
      cached = record;
    });
  } catch {
    return; // the dialog stays open with the operator's choices
  }
  fcApplyOverrides(cached);
  fcCancel();
}

function start() {
  Object.assign(window, {
    openFontColors, fcCancel, fcSave, fcDefaults, fcResetRow, fcPick, fcHexText, fcHexBlur,
  });
  const overlay = $('fontcolors-overlay');
  overlay?.addEventListener('click', (e) => {
    if (e.target === overlay) fcCancel();
  });
  new MutationObserver(() => fcApplyOverrides(cached))
    .observe(root, { attributes: true, attributeFilter: ['data-theme'] });
  loadCached().then(fcApplyOverrides, () => {});
}

if (ipc()) start();
