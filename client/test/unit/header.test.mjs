import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  timedHeader, parseHeader, headerPathText, normalizePath, shownPath, viaTokensFromHeader,
  mergeViaInto, joinMergedPath, dedupKey, payloadLines, rawHeaderLine, ignoredDestinations,
} from '../../src/app/header.js';

test('a station header splits into time, calls, path and the rest', () => {
  const cases = [
    ['radio: fm QQ0AAA-1 to QQ0BBB via QQ0CCC* ctl UI- pid=F0(Text) len 5',
      { time: '12:00:01', src: 'QQ0AAA-1', dst: 'QQ0BBB', via: 'QQ0CCC*', rest: 'ctl UI- pid=F0(Text) len 5' }],
    ['radio: fm QQ0AAA to QQ0BBB via qq0ccc-2* wide2-1 ctl UI- pid=F0(Text) len 1',
      { time: '12:00:01', src: 'QQ0AAA', dst: 'QQ0BBB', via: 'qq0ccc-2* wide2-1', rest: 'ctl UI- pid=F0(Text) len 1' }],
    ['radio: fm QQ0BBB-3 to QQ0AAA ctl RR3+ len 0',
      { time: '12:00:01', src: 'QQ0BBB-3', dst: 'QQ0AAA', via: '', rest: 'ctl RR3+ len 0' }],
    // The AGWPE form has no "fm".
    ['radio: QQ0AAA to QQ0BBB ctl I pid=F0(Text) len 3',
      { time: '12:00:01', src: 'QQ0AAA', dst: 'QQ0BBB', via: '', rest: 'ctl I pid=F0(Text) len 3' }],
    ['radio: QQ0AAA to QQ0BBB via D1,D2 len 3',
      { time: '12:00:01', src: 'QQ0AAA', dst: 'QQ0BBB', via: 'D1,D2', rest: 'len 3' }],
  ];
  for (const [header, want] of cases) {
    assert.deepEqual(parseHeader(timedHeader(header, '12:00:01')), want, header);
  }
});

test('a header of another shape is not split', () => {
  for (const header of ['radio: something else', 'radio: fm A B C', '']) {
    assert.equal(parseHeader(timedHeader(header, '12:00:01')), null, header);
  }
  assert.equal(timedHeader('radio:  fm  A to B', '01:02:03'), '01:02:03 A to B');
});

test('the path text of a header ends before ctl, len or pid', () => {
  const cases = [
    ['radio: fm A to B via D1,D2* ctl UI- len 3', 'D1,D2*'],
    ['radio: fm A to B via D1 D2 len 3', 'D1 D2'],
    ['radio: fm A to B via D1 pid=F0', 'D1 pid=F0'],
    ['radio: fm A to B via D1 pid F0', 'D1'],
    ['radio: fm A to B via D1', 'D1'],
    ['radio: fm A to B ctl UI-', ''],
    ['', ''],
  ];
  for (const [header, want] of cases) assert.equal(headerPathText(header), want, header);
});

test('a clicked path loads as bare upper-case calls', () => {
  const cases = [
    ['DIGI1,DIGI2*', 'DIGI1 DIGI2'],
    ['via wide1-1*, relay', 'WIDE1-1 RELAY'],
    ['  ', ''],
    ['D1**', 'D1'],
  ];
  for (const [text, want] of cases) assert.equal(normalizePath(text), want, text);
  assert.equal(shownPath('via D1,D2*'), 'D1,D2*');
});

test('a repeat mark on one hop marks every hop before it', () => {
  const cases = [
    ['radio: fm A to B via D1,D2,D3 ctl UI-', [['D1', false], ['D2', false], ['D3', false]]],
    ['radio: fm A to B via D1*,D2,D3 ctl UI-', [['D1', true], ['D2', true], ['D3', false]]],
    ['radio: fm A to B via d1,d2,d3* ctl UI-', [['D1', true], ['D2', true], ['D3', true]]],
    ['radio: fm A to B ctl UI-', []],
  ];
  for (const [header, want] of cases) {
    assert.deepEqual(viaTokensFromHeader(header).map((t) => [t.call, t.star]), want, header);
  }
});

test('merged paths only ever gain repeat marks and hops', () => {
  const copies = [
    'radio: fm A to B via DIGI1,DIGI2,DIGI3,DIGI4 ctl UI-',
    'radio: fm A to B via DIGI1*,DIGI2,DIGI3,DIGI4 ctl UI-',
    'radio: fm A to B via DIGI1,DIGI2,DIGI3,DIGI4 ctl UI-',
    'radio: fm A to B via DIGI1,DIGI5 ctl UI-',
  ];
  const kept = [];
  const shown = copies.map((h) => joinMergedPath(mergeViaInto(kept, viaTokensFromHeader(h))));
  assert.deepEqual(shown, [
    'DIGI1,DIGI2,DIGI3,DIGI4',
    'DIGI1*,DIGI2*,DIGI3*,DIGI4',
    'DIGI1*,DIGI2*,DIGI3*,DIGI4',
    'DIGI1*,DIGI2*,DIGI3*,DIGI4,DIGI5',
  ]);
});

test('copies are the same frame only when the whole payload agrees', () => {
  // These two texts collide under the 31-multiplier string hash.
  assert.notEqual(dedupKey('A', 'B', 'Aa'), dedupKey('A', 'B', 'BB'));
  assert.notEqual(dedupKey('A|B', 'C', 'x'), dedupKey('A', 'B|C', 'x'));
  assert.equal(dedupKey('A', 'B', 'hello'), dedupKey('A', 'B', 'hello'));
  assert.notEqual(dedupKey('A', 'B', 'hello'), dedupKey('A', 'B', 'hello '));
});

test('payload lines split at line ends; control frames show none', () => {
  const cases = [
    ['I00-', 'a\r\n\r\nb', ['a', 'b']],
    ['UI-', '\rone\n\ntwo\r', ['one', 'two']],
    ['UI-', '', []],
    ['UA+', 'x', []],
    ['RR', 'x', []],
    ['SABM+', 'x', []],
    ['XID-', 'x', []],
    ['NET/ROM', 'n', ['n']],
  ];
  for (const [type, payload, want] of cases) assert.deepEqual(payloadLines(type, payload), want, `${type} ${payload}`);
});

test('the raw list line uses the header, else the calls and type', () => {
  const cases = [
    [{ ts: '10:00:00', radioHeader: 'radio: fm A to B ctl UI-', src: 'A', dst: 'B', frameType: 'UI-' }, '10:00:00 A to B ctl UI-'],
    [{ ts: '10:00:00', radioHeader: '', src: 'A', dst: 'B', frameType: 'I' }, '10:00:00 A to B I'],
    [{ ts: '10:00:00', radioHeader: '', src: '?', dst: '', frameType: 'RAW' }, '10:00:00 ? RAW'],
  ];
  for (const [rec, want] of cases) assert.equal(rawHeaderLine(rec), want);
});

test('ignored destinations split at commas and blanks, upper-cased', () => {
  assert.deepEqual([...ignoredDestinations('nodes, BEACON  id')], ['NODES', 'BEACON', 'ID']);
  assert.deepEqual([...ignoredDestinations('')], []);
  assert.deepEqual([...ignoredDestinations(undefined)], []);
});
