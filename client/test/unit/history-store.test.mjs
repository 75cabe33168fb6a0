import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  historyCap, historyKey, idleRecall, recallNewer, recallOlder, suggestionEntries,
  withEntry, withoutEntry,
} from '../../src/history/store.js';

test('each field has its own key per tab and its cap', () => {
  const cases = [
    ['compose-in', 1, 'c1_msg', 20],
    ['compose-in', 4, 'c4_msg', 20],
    ['via-input', 2, 'c2_via', 10],
    ['unproto-msg', 3, 'unproto_msg', 20],
    ['unproto-to', 3, 'unproto_to', 10],
    ['unproto-via', 1, 'unproto_via', 10],
    ['some-other-field', 2, 'some_other_field', 10],
  ];
  for (const [field, tab, key, cap] of cases) {
    assert.equal(historyKey(field, tab), key, field);
    assert.equal(historyCap(field), cap, field);
  }
});

test('storing an entry dedupes, appends and trims from the oldest end', () => {
  const cases = [
    { name: 'new value goes last', list: ['A', 'B'], value: 'C', cap: 10, want: ['A', 'B', 'C'] },
    { name: 'a repeated value moves to the newest end', list: ['A', 'B', 'C'], value: 'A', cap: 10, want: ['B', 'C', 'A'] },
    { name: 'sending the newest again keeps one copy', list: ['A', 'B'], value: 'B', cap: 10, want: ['A', 'B'] },
    { name: 'over the cap the oldest go', list: ['A', 'B', 'C'], value: 'D', cap: 2, want: ['C', 'D'] },
    { name: 'cap 0 keeps nothing', list: ['A'], value: 'B', cap: 0, want: [] },
    { name: 'values are compared exactly', list: ['abc'], value: 'ABC', cap: 10, want: ['abc', 'ABC'] },
    { name: 'a missing list starts empty', list: undefined, value: 'A', cap: 10, want: ['A'] },
    { name: 'an empty value stores nothing', list: ['A'], value: '', cap: 10, want: null },
  ];
  for (const c of cases) {
    const before = c.list ? c.list.slice() : undefined;
    assert.deepEqual(withEntry(c.list, c.value, c.cap), c.want, c.name);
    assert.deepEqual(c.list, before, `${c.name}: the cached list is not changed in place`);
  }
});

test('the 21st distinct command line drops the oldest', () => {
  let list = [];
  for (let i = 1; i <= 21; i++) list = withEntry(list, `line ${i}`, historyCap('compose-in'));
  assert.equal(list.length, 20);
  assert.equal(list[0], 'line 2');
  assert.equal(list.at(-1), 'line 21');
});

test('removing an entry takes out only the first equal one', () => {
  assert.deepEqual(withoutEntry(['A', 'B', 'A'], 'A'), ['B', 'A']);
  assert.deepEqual(withoutEntry(['A', 'B'], 'C'), ['A', 'B']);
  assert.deepEqual(withoutEntry(undefined, 'C'), []);
});

test('the pop-up shows the ten newest, oldest on top', () => {
  const eleven = Array.from({ length: 11 }, (_, i) => `E${i}`);
  assert.deepEqual(suggestionEntries(eleven), eleven.slice(1));
  assert.deepEqual(suggestionEntries(['X', 'Y']), ['X', 'Y']);
  assert.deepEqual(suggestionEntries(undefined), []);
});

// Runs key presses against a field that holds `typed`; returns what the field
// shows after each press ('-' when the key did nothing).
function walk(list, typed, keys) {
  let state = idleRecall();
  let shown = typed;
  const seen = [];
  for (const key of keys) {
    const step = key === 'up' ? recallOlder(state, list, shown) : recallNewer(state, list);
    if (!step) {
      seen.push('-');
      continue;
    }
    state = step.state;
    shown = step.text;
    seen.push(shown);
  }
  return { seen, state };
}

test('Up and Down walk the history and come back to the typed text', () => {
  const oldestFirst = ['C', 'B', 'A'];
  const cases = [
    { name: 'up walks from the newest', list: oldestFirst, keys: ['up', 'up'], want: ['A', 'B'] },
    { name: 'down walks back and restores the typed text, then does nothing',
      list: oldestFirst, keys: ['up', 'up', 'down', 'down', 'down'], want: ['A', 'B', 'A', 'typed', '-'] },
    { name: 'one past the oldest shows the typed text and stays there',
      list: oldestFirst, keys: ['up', 'up', 'up', 'up', 'up'], want: ['A', 'B', 'C', 'typed', 'typed'] },
    { name: 'one entry', list: ['only'], keys: ['up', 'up', 'down'], want: ['only', 'typed', 'only'] },
    { name: 'empty list: up does nothing', list: [], keys: ['up'], want: ['-'] },
    { name: 'not recalling: down does nothing', list: oldestFirst, keys: ['down'], want: ['-'] },
  ];
  for (const c of cases) assert.deepEqual(walk(c.list, 'typed', c.keys).seen, c.want, c.name);
});

test('a recall ends after Down returns to the typed text', () => {
  const { state } = walk(['A'], 'typed', ['up', 'down']);
  assert.deepEqual(state, idleRecall());
});

test('Down stays inside a list that shrank during a recall', () => {
  let state = { pos: 3, saved: 'typed' };
  const step = recallNewer(state, ['B', 'A']);
  assert.equal(step.text, 'B');
  state = step.state;
  assert.equal(recallNewer(state, ['B', 'A']).text, 'A');
});
