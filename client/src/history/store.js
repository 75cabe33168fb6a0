// Rules of the page's input history: which store key and cap a field uses,
// how one entry is stored, and how Up/Down walk a field's list. No DOM here.

// Every key the page loads at start, in the order it asks for them.
export const HISTORY_KEYS = [
  'unproto_to', 'unproto_via', 'unproto_msg',
  'c1_via', 'c1_msg', 'c2_via', 'c2_msg', 'c3_via', 'c3_msg', 'c4_via', 'c4_msg',
];

export const SUGGESTION_COUNT = 10;

const FIELDS = {
  'compose-in': { key: (tab) => `c${tab}_msg`, cap: 20 },
  'via-input': { key: (tab) => `c${tab}_via`, cap: 10 },
  'unproto-msg': { key: () => 'unproto_msg', cap: 20 },
  'unproto-to': { key: () => 'unproto_to', cap: 10 },
  'unproto-via': { key: () => 'unproto_via', cap: 10 },
};

// The store key of a field; the tab matters only for the connected-mode fields.
export function historyKey(fieldId, tab) {
  const field = FIELDS[fieldId];
  return field ? field.key(tab) : String(fieldId).replaceAll('-', '_');
}

export function historyCap(fieldId) {
  return FIELDS[fieldId]?.cap ?? 10;
}

// The list after storing one value (oldest first), or null when nothing is
// stored. The station applies the same rule to its own copy.
export function withEntry(list, value, cap) {
  if (typeof value !== 'string' || value === '') return null;
  const next = Array.isArray(list) ? list.slice() : [];
  const at = next.indexOf(value);
  if (at >= 0) next.splice(at, 1);
  next.push(value);
  while (next.length > Math.max(0, cap)) next.shift();
  return next;
}

export function withoutEntry(list, value) {
  const next = Array.isArray(list) ? list.slice() : [];
  const at = next.indexOf(value);
  if (at >= 0) next.splice(at, 1);
  return next;
}

// The entries the pop-up offers: the newest ones, oldest on top.
export function suggestionEntries(list) {
  return Array.isArray(list) ? list.slice(-SUGGESTION_COUNT) : [];
}

export function idleRecall(saved = '') {
  return { pos: -1, saved };
}

// Up: one entry older, stopping one past the oldest where the saved text
// shows again. Returns the new state and the text to show, or null when the
// key does nothing.
export function recallOlder(state, list, current) {
  const newestFirst = Array.isArray(list) ? list.slice().reverse() : [];
  const n = newestFirst.length;
  if (n === 0) return null;
  const saved = state.pos === -1 ? current : state.saved;
  const pos = Math.min(state.pos + 1, n);
  return { state: { pos, saved }, text: pos === n ? saved : newestFirst[pos] };
}

// Down: one entry newer; from the newest the saved text returns and the
// recall ends.
export function recallNewer(state, list) {
  if (state.pos === -1) return null;
  const newestFirst = Array.isArray(list) ? list.slice().reverse() : [];
  const pos = Math.min(state.pos, newestFirst.length) - 1;
  if (pos < 0) return { state: idleRecall(), text: state.saved };
  return { state: { pos, saved: state.saved }, text: newestFirst[pos] };
}
