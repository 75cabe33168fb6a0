// The settings record as the page sees it: its fallback values and how each
// form field reads and writes its key. Pure; the form module applies it.

import { leadingInt } from './calls.js';

// Used when the station cannot be reached. It differs from the station's own
// defaults on purpose: port 8001 (KISS), debug frames shown, a display cap,
// and no protocol key, so the page speaks KISS.
export const DEFAULT_SETTINGS = Object.freeze({
  callsign: '', host: '', port: 8001, autoConnect: true,
  kissP: 63, kissSlotTime: 10, kissTxdelay: 30,
  kissT1Ms: 10000, kissT2Ms: 1000, kissT3Ms: 300000, kissKaCheckMs: 60000, kissN2Max: 5,
  messageBoardEnabled: false, messageBoardCallsign: '', messageBoardSsid: 1,
  messageBoardSysops: '', messageBoardPrivacy: false, messageBoardPublicAliases: 'ALL',
  messageBoardMaxPacketSize: 250,
  unprotoTo: '', unprotoVia: '',
  soundConnect: 'ding', soundBell: 'double', soundVolume: 70,
  theme: 'dark', maxLines: 500,
  beaconEnabled: false, beacon: '', beaconInterval: 240, beaconDest: 'BEACON', beaconVia: '',
  appFontSize: 18, connFontSize: -2, unprotoFontSize: -2,
  rawKissDisplay: false, debugTxEnabled: true, deduplicatePackets: false,
  simpleUnproto: false, onlyUnproto: false, hideVia: false,
  unprotoIgnoredDestinations: 'NODES BEACON ID',
});

export function defaultsCopy() {
  return { ...DEFAULT_SETTINGS };
}

const clamp = (n, lo, hi) => Math.min(hi, Math.max(lo, n));

// int or N: N when nothing reads or it reads as 0.
function intOr(fallback) {
  return (text) => {
    const n = leadingInt(text);
    return Number.isFinite(n) && n !== 0 ? n : fallback;
  };
}

function offsetFromForm(text) {
  const n = leadingInt(text);
  return clamp(Number.isFinite(n) ? n : -2, -5, 5);
}

const orEmpty = (v) => (v ? v : '');
const orValue = (x) => (v) => (v ? v : x);
const absentOr = (x) => (v) => (v === undefined ? x : v);
const upper = (t) => String(t).toUpperCase();
const upperOr = (x) => (t) => upper(t) || x;

// kind: 'text' (element value), 'check' (checked), 'select' (value).
// from(elementValue) → stored value; into(storedValue) → element value.
export const SETTING_FIELDS = [
  { id: 'set-call', key: 'callsign', kind: 'text', from: upper, into: orEmpty },
  { id: 'set-host', key: 'host', kind: 'text', from: String, into: orEmpty },
  { id: 'set-port', key: 'port', kind: 'text', from: intOr(8000), into: absentOr(8000) },
  { id: 'set-autoconnect', key: 'autoConnect', kind: 'check', from: Boolean, into: Boolean },
  { id: 'set-kiss-p', key: 'kissP', kind: 'text', from: intOr(63), into: absentOr(63) },
  { id: 'set-kiss-slot', key: 'kissSlotTime', kind: 'text', from: intOr(10), into: absentOr(10) },
  { id: 'set-kiss-txdelay', key: 'kissTxdelay', kind: 'text', from: intOr(30), into: absentOr(30) },
  // The four timers show tens of milliseconds and store milliseconds.
  { id: 'set-kiss-t1', key: 'kissT1Ms', kind: 'text', from: (t) => intOr(1000)(t) * 10, into: (v) => absentOr(10000)(v) / 10 },
  { id: 'set-kiss-t2', key: 'kissT2Ms', kind: 'text', from: (t) => intOr(100)(t) * 10, into: (v) => absentOr(1000)(v) / 10 },
  { id: 'set-kiss-t3', key: 'kissT3Ms', kind: 'text', from: (t) => intOr(30000)(t) * 10, into: (v) => absentOr(300000)(v) / 10 },
  { id: 'set-kiss-kacheck', key: 'kissKaCheckMs', kind: 'text', from: (t) => intOr(6000)(t) * 10, into: (v) => absentOr(60000)(v) / 10 },
  { id: 'set-kiss-n2', key: 'kissN2Max', kind: 'text', from: intOr(5), into: absentOr(5) },
  { id: 'set-mb-enabled', key: 'messageBoardEnabled', kind: 'check', from: Boolean, into: Boolean },
  { id: 'set-mb-sysops', key: 'messageBoardSysops', kind: 'text', from: upper, into: orEmpty },
  { id: 'set-mb-privacy', key: 'messageBoardPrivacy', kind: 'check', from: Boolean, into: Boolean },
  { id: 'set-mb-aliases', key: 'messageBoardPublicAliases', kind: 'text', from: upperOr('ALL'), into: orValue('ALL') },
  { id: 'set-mb-maxpacket', key: 'messageBoardMaxPacketSize', kind: 'text', from: (t) => clamp(intOr(250)(t), 32, 256), into: orValue(250) },
  { id: 'set-beacon-enabled', key: 'beaconEnabled', kind: 'check', from: Boolean, into: Boolean },
  { id: 'set-beacon', key: 'beacon', kind: 'text', from: String, into: orEmpty },
  { id: 'set-beacon-int', key: 'beaconInterval', kind: 'text', from: intOr(1), into: orValue(1) },
  { id: 'set-beacon-dest', key: 'beaconDest', kind: 'text', from: upperOr('BEACON'), into: orValue('BEACON') },
  { id: 'set-beacon-via', key: 'beaconVia', kind: 'text', from: upper, into: orEmpty },
  { id: 'set-app-fontsize', key: 'appFontSize', kind: 'select', from: (t) => clamp(intOr(18)(t), 10, 25), into: absentOr(18) },
  { id: 'set-conn-fontsize', key: 'connFontSize', kind: 'text', from: offsetFromForm, into: absentOr(-2) },
  { id: 'set-unproto-fontsize', key: 'unprotoFontSize', kind: 'text', from: offsetFromForm, into: absentOr(-2) },
  { id: 'set-rawkiss', key: 'rawKissDisplay', kind: 'check', from: Boolean, into: Boolean },
  { id: 'set-debugtx', key: 'debugTxEnabled', kind: 'check', from: Boolean, into: (v) => v !== false },
  { id: 'set-dedup', key: 'deduplicatePackets', kind: 'check', from: Boolean, into: Boolean },
  { id: 'set-theme', key: 'theme', kind: 'select', from: String, into: orValue('dark') },
  { id: 'set-simple-unproto', key: 'simpleUnproto', kind: 'check', from: Boolean, into: Boolean },
  { id: 'set-only-unproto', key: 'onlyUnproto', kind: 'check', from: Boolean, into: Boolean },
  { id: 'set-hide-via', key: 'hideVia', kind: 'check', from: Boolean, into: Boolean },
  { id: 'set-ignored-dest', key: 'unprotoIgnoredDestinations', kind: 'text', from: upper, into: orEmpty },
  { id: 'set-protocol', key: 'protocol', kind: 'select', from: String, into: orValue('KISS') },
  { id: 'set-sound-connect', key: 'soundConnect', kind: 'select', from: (t) => t || 'ding', into: orValue('ding') },
  { id: 'set-sound-bell', key: 'soundBell', kind: 'select', from: (t) => t || 'double', into: orValue('double') },
  { id: 'set-sound-volume', key: 'soundVolume', kind: 'text', from: (t) => { const n = leadingInt(t); return Number.isFinite(n) ? n : 0; }, into: absentOr(70) },
];

// The board callsign field: "CALL-n" into callsign and SSID, the last "-"
// followed by digits counting; anything else keeps SSID 1.
export function splitBoardCall(text) {
  const v = String(text ?? '').toUpperCase();
  const m = /^(.*)-(\d+)$/.exec(v);
  if (m) return { messageBoardCallsign: m[1], messageBoardSsid: Number(m[2]) };
  return { messageBoardCallsign: v, messageBoardSsid: 1 };
}

// What the board callsign field shows when the dialog opens.
export function composeBoardCall(prefs) {
  if (prefs.messageBoardCallsign) {
    const n = prefs.messageBoardSsid;
    return `${prefs.messageBoardCallsign}-${typeof n === 'number' && Number.isFinite(n) ? n : 1}`;
  }
  if (prefs.callsign) return `${String(prefs.callsign).toUpperCase()}-1`;
  return '';
}

// Older versions stored the two pane sizes as absolute pixel sizes; they
// become offsets from the app size. Changes s and returns it.
export function normalizeFontSettings(s) {
  const a = s.appFontSize ?? 18;
  s.appFontSize = a <= 5 ? 18 : clamp(a, 10, 25);
  for (const key of ['connFontSize', 'unprotoFontSize']) {
    const v = s[key] ?? -2;
    s[key] = v > 5 ? v - s.appFontSize : clamp(v, -5, 5);
  }
  return s;
}

// The three font sizes in pixels the page applies.
export function fontSizes(s) {
  const base = clamp(s.appFontSize || 18, 10, 25);
  const conn = clamp(base + (s.connFontSize ?? -2), 8, 30);
  const unproto = clamp(base + (s.unprotoFontSize ?? -2), 8, 30);
  return { base, conn, unproto };
}

export function fontHint(offset, size) {
  const o = offset > 0 ? `+${offset}` : `${offset}`;
  return `(${o} \u2192 ${Math.round(size)}px)`;
}

export function themeAttribute(theme) {
  return !theme || theme === 'dark' ? '' : String(theme);
}
