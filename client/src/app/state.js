// The page's shared state, owned here and changed by the panel modules.

export const TAB_COUNT = 4;
export const TRANSCRIPT_CAP = 2000;

export const page = {
  // The settings copy: loaded once, then changed only by the page's own
  // actions. Before loading it holds just what the first drawing needs.
  settings: { theme: 'dark', deduplicatePackets: false, simpleUnproto: false },
  // The one TNC link of this page: {id, host, port, cx}, or null.
  conn: null,
  connecting: false,
  activeTab: 0,
  tabs: Array.from({ length: TAB_COUNT }, () => ({
    state: 'disconnected',
    remote: '',
    digis: [],
    msgs: [],
    lastSentText: null,
  })),
};

export function linkUp() {
  return Boolean(page.conn && page.conn.cx);
}

export const $ = (id) => document.getElementById(id);

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The local time as HH:MM:SS on a 24-hour clock.
export function timeText(d = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// Runs each keyed job at most once per animation frame.
const pending = new Map();
let frameAsked = false;
export function onNextFrame(key, job) {
  pending.set(key, job);
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(() => {
    frameAsked = false;
    const jobs = [...pending.values()];
    pending.clear();
    for (const j of jobs) {
      try {
        j();
      } catch (e) {
        console.error('render failed', e);
      }
    }
  });
}

// Command-line fields are cleared after the current event has reached every
// listener, so the history store still reads what was typed.
export function clearSoon(field) {
  setTimeout(() => {
    if (field) field.value = '';
  }, 0);
}

// Hand-offs between the panels: a panel announces what changed and the
// panels above it that draw something for it subscribe, so each panel
// imports only the ones beneath it (settings, monitor, tabs, connection, in
// that order). Subscribers run at once, in the order they subscribed.
const subscribers = new Map();
export function subscribe(name, fn) {
  if (!subscribers.has(name)) subscribers.set(name, []);
  subscribers.get(name).push(fn);
}
export function announce(name, detail) {
  for (const fn of subscribers.get(name) ?? []) fn(detail);
}

export function errorText(e) {
  if (e && typeof e === 'object' && 'message' in e) return String(e.message);
  return String(e);
}
