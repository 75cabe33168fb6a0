// The connected-mode command line: what a typed line asks for, and the
// texts of the lines the tab shows for the link layer's reports.

import { splitCall } from './calls.js';

// One typed line (already trimmed) into the action it asks for:
//   {kind: 'cr'}                       empty line: a bare carriage return
//   {kind: 'connect', target, remote, ssid}   ":c CALL[-n]" (target '' when missing a word)
//   {kind: 'disconnect'}               ":d"
//   {kind: 'data', text}               anything else
export function parseCommandLine(text) {
  if (text === '') return { kind: 'cr' };
  if (/^:c\s/i.test(text)) {
    const target = text.slice(3).trim().split(/\s+/)[0] ?? '';
    const { base, ssid } = splitCall(target);
    return { kind: 'connect', target, remote: base.toUpperCase(), ssid };
  }
  if (/^:d$/i.test(text)) return { kind: 'disconnect' };
  return { kind: 'data', text };
}

// A sent line holding nothing but line ends and blanks shows as "[CR]".
export function isBareLine(text) {
  return /^[\r\n ]*$/.test(String(text ?? ''));
}

// Received text with CR LF and then lone CRs as LF.
export function normalizeReceived(text) {
  return String(text ?? '').replace(/\r\n/g, '\n').replace(/\r/g, '\n');
}

// True when a received text is the remote echoing our last line.
export function isEchoOf(norm, lastSent) {
  if (lastSent == null) return false;
  return norm.replace(/\s+$/, '') === lastSent;
}

export function retryColor(retry) {
  if (retry >= 3) return '#ff6600';
  if (retry === 2) return '#cccc00';
  return '#00cc00';
}

export function retryLineText(retry, max, text, seconds) {
  const t = String(text ?? '');
  const cut = t.length > 40 ? `${t.slice(0, 40)}...` : t;
  return `\u23F3 Retry ${retry}/${max}: ${cut} (${Math.max(0, seconds).toFixed(1)}s)`;
}
