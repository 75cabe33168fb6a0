// The BEACON badge, its switch-off confirmation, and the checks that stop a
// settings save with a beacon or board that could never work.
import { beaconProblem, boardCallsignProblem } from './beacon/checks.js';
import { queueSettingsWrite } from './settings-writes.js';

const $ = (id) => document.getElementById(id);
const ipc = () => window.__VYR_IPC__;

async function storedSettings() {
  const record = await ipc().invoke('load_settings');
  return record && typeof record === 'object' && !Array.isArray(record) ? record : null;
}

async function refreshBadge() {
  let on = Boolean($('set-beacon-enabled')?.checked);
  if (!on && ipc()) {
    try {
      on = Boolean((await storedSettings())?.beaconEnabled);
    } catch {
      on = false;
    }
  }
  $('beacon-indicator')?.classList.toggle('hidden', !on);
}

function warn(overlayId, textId, message) {
  const text = $(textId);
  if (text) text.textContent = message;
  $(overlayId)?.classList.add('open');
}

function checkBeforeSave(e) {
  const checked = (id) => Boolean($(id)?.checked);
  const value = (id) => $(id)?.value ?? '';
  const beacon = beaconProblem(checked('set-beacon-enabled'), value('set-beacon'), value('set-beacon-dest'));
  const board = beacon ? null : boardCallsignProblem(checked('set-mb-enabled'), value('set-mb-callsign'));
  if (!beacon && !board) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (beacon) warn('beacon-warning', 'beacon-warning-msg', beacon);
  else warn('mb-warning', 'mb-warning-msg', board);
}

function closeConfirm() {
  $('beacon-disable-confirm')?.classList.remove('open');
}

function openBeaconConfirm() {
  if (!ipc()) return;
  $('beacon-disable-confirm')?.classList.add('open');
}

// The stored record is changed directly: the settings form may never have
// been filled, and saving it would rebuild the record from empty fields.
async function switchBeaconOff() {
  try {
    await queueSettingsWrite(async () => {
      const record = await storedSettings();
      if (!record) return;
      record.beaconEnabled = false;
      await ipc().invoke('save_settings', { settings: record });
    });
  } catch {
    // the next badge tick shows what the station really has
  }
  const box = $('set-beacon-enabled');
  if (box) box.checked = false;
  $('beacon-indicator')?.classList.add('hidden');
  closeConfirm();
}

// The form is filled from the page's own settings copy, which does not know
// about a switch-off from the badge; correct the box once the form is filled.
function syncFormBox() {
  if (!ipc()) return;
  setTimeout(async () => {
    try {
      const record = await storedSettings();
      const box = $('set-beacon-enabled');
      if (record && box) box.checked = Boolean(record.beaconEnabled);
    } catch {
      // the form keeps what it was filled with
    }
  }, 0);
}

function wire() {
  $('settings-save')?.addEventListener('click', checkBeforeSave, true);
  $('beacon-confirm-ok')?.addEventListener('click', switchBeaconOff);
  $('beacon-confirm-cancel')?.addEventListener('click', closeConfirm);
  const confirm = $('beacon-disable-confirm');
  confirm?.addEventListener('click', (e) => {
    if (e.target === confirm) closeConfirm();
  });
  $('settings-btn')?.addEventListener('click', syncFormBox);
}

window.openBeaconConfirm = openBeaconConfirm;
wire();
refreshBadge();
setInterval(refreshBadge, 2000);
