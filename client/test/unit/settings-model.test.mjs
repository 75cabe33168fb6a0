import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  SETTING_FIELDS, splitBoardCall, composeBoardCall, normalizeFontSettings,
  fontSizes, fontHint, themeAttribute,
} from '../../src/app/settings-model.js';

const field = (id) => SETTING_FIELDS.find((f) => f.id === id);

test('form text becomes the stored value', () => {
  const cases = [
    ['set-kiss-t1', '150', 1500],
    ['set-kiss-t1', '', 10000],
    ['set-kiss-t1', '0', 10000],
    ['set-kiss-t2', '12abc', 120],
    ['set-kiss-t3', 'x', 300000],
    ['set-kiss-kacheck', '500', 5000],
    ['set-kiss-txdelay', '0', 30],
    ['set-kiss-p', '255', 255],
    ['set-port', '', 8000],
    ['set-port', '8001', 8001],
    ['set-sound-volume', '', 0],
    ['set-sound-volume', '45', 45],
    ['set-mb-maxpacket', '500', 256],
    ['set-mb-maxpacket', '10', 32],
    ['set-mb-maxpacket', '', 250],
    ['set-app-fontsize', '30', 25],
    ['set-app-fontsize', '4', 10],
    ['set-conn-fontsize', '', -2],
    ['set-conn-fontsize', '9', 5],
    ['set-unproto-fontsize', '-9', -5],
    ['set-call', 'qq0aaa-7', 'QQ0AAA-7'],
    ['set-mb-aliases', '', 'ALL'],
    ['set-beacon-dest', '', 'BEACON'],
    ['set-beacon-int', '0', 1],
    ['set-sound-connect', '', 'ding'],
    ['set-sound-bell', '', 'double'],
    ['set-ignored-dest', 'nodes id', 'NODES ID'],
  ];
  for (const [id, text, want] of cases) assert.equal(field(id).from(text), want, `${id} ${text}`);
});

test('a stored value fills the form field', () => {
  const cases = [
    ['set-kiss-t1', 10000, 1000],
    ['set-kiss-t1', undefined, 1000],
    ['set-kiss-t2', 1000, 100],
    ['set-kiss-t3', 300000, 30000],
    ['set-kiss-kacheck', 60000, 6000],
    ['set-kiss-p', 0, 0],
    ['set-mb-maxpacket', 0, 250],
    ['set-mb-aliases', '', 'ALL'],
    ['set-debugtx', undefined, true],
    ['set-debugtx', false, false],
    ['set-debugtx', 0, true],
    ['set-dedup', 'yes', true],
    ['set-theme', '', 'dark'],
    ['set-protocol', undefined, 'KISS'],
    ['set-sound-volume', 0, 0],
    ['set-sound-volume', undefined, 70],
    ['set-call', undefined, ''],
  ];
  for (const [id, v, want] of cases) assert.equal(field(id).into(v), want, `${id} ${v}`);
});

test('the form owns its keys and nothing of the window or colours', () => {
  const keys = new Set(SETTING_FIELDS.map((f) => f.key));
  for (const passed of ['fontSize', 'monFontSize', 'windowWidth', 'windowMaximized', 'unprotoColors', 'unprotoTo']) {
    assert.ok(!keys.has(passed), passed);
  }
  assert.equal(new Set(SETTING_FIELDS.map((f) => f.id)).size, SETTING_FIELDS.length);
});

test('the board callsign field splits at its last hyphen and digits', () => {
  const cases = [
    ['qq0aaa-12', { messageBoardCallsign: 'QQ0AAA', messageBoardSsid: 12 }],
    ['QQ0AAA', { messageBoardCallsign: 'QQ0AAA', messageBoardSsid: 1 }],
    ['QQ0AAA-', { messageBoardCallsign: 'QQ0AAA-', messageBoardSsid: 1 }],
    ['A-B-3', { messageBoardCallsign: 'A-B', messageBoardSsid: 3 }],
    ['QQ0AAA-x', { messageBoardCallsign: 'QQ0AAA-X', messageBoardSsid: 1 }],
    ['', { messageBoardCallsign: '', messageBoardSsid: 1 }],
  ];
  for (const [text, want] of cases) assert.deepEqual(splitBoardCall(text), want, text);
  const shown = [
    [{ messageBoardCallsign: 'QQ0BBB', messageBoardSsid: 4 }, 'QQ0BBB-4'],
    [{ messageBoardCallsign: 'QQ0BBB', messageBoardSsid: 'x' }, 'QQ0BBB-1'],
    [{ messageBoardCallsign: '', callsign: 'qq0aaa' }, 'QQ0AAA-1'],
    [{ messageBoardCallsign: '', callsign: '' }, ''],
  ];
  for (const [prefs, want] of shown) assert.equal(composeBoardCall(prefs), want);
});

test('older absolute pane sizes become offsets; the app size is bounded', () => {
  const cases = [
    [{ appFontSize: 18, connFontSize: 13 }, { appFontSize: 18, connFontSize: -5, unprotoFontSize: -2 }],
    [{ appFontSize: 4 }, { appFontSize: 18, connFontSize: -2, unprotoFontSize: -2 }],
    [{ appFontSize: 30, unprotoFontSize: 40 }, { appFontSize: 25, connFontSize: -2, unprotoFontSize: 15 }],
    [{ appFontSize: 8, connFontSize: -9 }, { appFontSize: 10, connFontSize: -5, unprotoFontSize: -2 }],
    [{}, { appFontSize: 18, connFontSize: -2, unprotoFontSize: -2 }],
  ];
  for (const [input, want] of cases) assert.deepEqual(normalizeFontSettings({ ...input }), want, JSON.stringify(input));
});

test('applied sizes, hints and theme attribute', () => {
  assert.deepEqual(fontSizes({ appFontSize: 18, connFontSize: -2, unprotoFontSize: 3 }), { base: 18, conn: 16, unproto: 21 });
  assert.deepEqual(fontSizes({ appFontSize: 0 }), { base: 18, conn: 16, unproto: 16 });
  assert.deepEqual(fontSizes({ appFontSize: 25, connFontSize: 15 }), { base: 25, conn: 30, unproto: 23 });
  assert.equal(fontHint(-2, 16), '(-2 \u2192 16px)');
  assert.equal(fontHint(3, 21), '(+3 \u2192 21px)');
  assert.equal(fontHint(0, 18), '(0 \u2192 18px)');
  assert.equal(themeAttribute('dark'), '');
  assert.equal(themeAttribute(''), '');
  assert.equal(themeAttribute('sepia'), 'sepia');
});
