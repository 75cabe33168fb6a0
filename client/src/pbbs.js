// The local message board console (nothing goes over the air) and its badge.
import { adminLine } from './logging/lines.js';

const $ = (id) => document.getElementById(id);
const ipc = () => window.__VYR_IPC__;

function logAdmin(text) {
  window.logTo?.('admin', adminLine(window.logTs?.() ?? '', text));
}

// Board lines come from remote stations: they only ever become text.
function appendLine(text) {
  const out = $('pbbs-console');
  if (!out) return;
  if ('value' in out && out.tagName === 'TEXTAREA') out.value += text + '\n';
  else out.append(document.createTextNode(text + '\n'));
  out.scrollTop = out.scrollHeight;
}

function clearConsole() {
  const out = $('pbbs-console');
  if (!out) return;
  if (out.tagName === 'TEXTAREA') out.value = '';
  else out.replaceChildren();
}

function isOpen() {
  return Boolean($('pbbs-overlay')?.classList.contains('open'));
}

function closeConsole() {
  $('pbbs-overlay')?.classList.remove('open');
}

function showReply(reply) {
  const lines = Array.isArray(reply?.lines) ? reply.lines : [];
  for (const line of lines) {
    appendLine(String(line));
    logAdmin(String(line));
  }
  if (reply?.hangup === true) closeConsole();
}

async function run(cmd, args) {
  try {
    showReply(await ipc().invoke(cmd, args));
  } catch (err) {
    appendLine(`*** ${err} ***`);
  }
}

function openPbbsAdmin() {
  if (!ipc()) return;
  $('pbbs-overlay')?.classList.add('open');
  clearConsole();
  $('pbbs-input')?.focus();
  run('pbbs_admin_open');
}

function sendLine() {
  const input = $('pbbs-input');
  if (!input || !ipc()) return;
  const line = input.value.trim();
  appendLine('> ' + line);
  logAdmin('> ' + line);
  input.value = '';
  run('pbbs_admin_send', { line });
}

function clearSession() {
  if (!ipc()) return;
  clearConsole();
  run('pbbs_admin_reset');
}

async function boardEnabled() {
  if ($('set-mb-enabled')?.checked) return true;
  try {
    const record = await ipc().invoke('load_settings');
    return Boolean(record?.messageBoardEnabled);
  } catch {
    return false;
  }
}

async function refreshBadge() {
  const badge = $('pbbs-indicator');
  if (!badge || !ipc()) return;
  const on = await boardEnabled();
  badge.classList.toggle('hidden', !on);
  if (!on || isOpen()) return;
  try {
    const reply = await ipc().invoke('pbbs_users');
    const users = typeof reply?.users === 'number' ? reply.users : 0;
    const max = typeof reply?.max === 'number' ? reply.max : 4;
    badge.textContent = `PBBS ${users}/${max}`;
  } catch {
    badge.textContent = 'PBBS';
  }
}

function wire() {
  const input = $('pbbs-input');
  input?.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    sendLine();
  });
  $('pbbs-send')?.addEventListener('click', sendLine);
  $('pbbs-clear')?.addEventListener('click', clearSession);
  $('close-pbbs')?.addEventListener('click', closeConsole);
  const overlay = $('pbbs-overlay');
  overlay?.addEventListener('click', (e) => {
    if (e.target === overlay) closeConsole();
  });
}

window.openPbbsAdmin = openPbbsAdmin;
wire();
refreshBadge();
setInterval(refreshBadge, 2000);
