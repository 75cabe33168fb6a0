import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseCommandLine, isBareLine, normalizeReceived, isEchoOf, retryColor, retryLineText,
} from '../../src/app/command-line.js';
import { splitCall, fmtCall } from '../../src/app/calls.js';

test('a typed line names the action it asks for', () => {
  const cases = [
    ['', { kind: 'cr' }],
    [':c qq0aaa-3', { kind: 'connect', target: 'qq0aaa-3', remote: 'QQ0AAA', ssid: 3 }],
    [':C QQ0AAA extra words', { kind: 'connect', target: 'QQ0AAA', remote: 'QQ0AAA', ssid: 0 }],
    [':c QQ0AAA-x', { kind: 'connect', target: 'QQ0AAA-x', remote: 'QQ0AAA', ssid: 0 }],
    [':c QQ0AAA-0', { kind: 'connect', target: 'QQ0AAA-0', remote: 'QQ0AAA', ssid: 0 }],
    [':c\tQQ0AAA', { kind: 'connect', target: 'QQ0AAA', remote: 'QQ0AAA', ssid: 0 }],
    [':c', { kind: 'data', text: ':c' }],
    [':cQQ0AAA', { kind: 'data', text: ':cQQ0AAA' }],
    [':d', { kind: 'disconnect' }],
    [':D', { kind: 'disconnect' }],
    [':d now', { kind: 'data', text: ':d now' }],
    ['hello', { kind: 'data', text: 'hello' }],
  ];
  for (const [line, want] of cases) assert.deepEqual(parseCommandLine(line), want, line);
});

test(':c with no word after it is a connect without a target', () => {
  // The line is trimmed before parsing, so only an inner blank run gets here.
  assert.equal(parseCommandLine(':c  ').target, '');
});

test('callsigns split at the first hyphen and show SSID 0 bare', () => {
  const split = [
    ['QQ0AAA-7', { base: 'QQ0AAA', ssid: 7 }],
    ['QQ0AAA', { base: 'QQ0AAA', ssid: 0 }],
    ['QQ0AAA-', { base: 'QQ0AAA', ssid: 0 }],
    ['QQ0AAA-12x', { base: 'QQ0AAA', ssid: 12 }],
    ['', { base: '', ssid: 0 }],
  ];
  for (const [text, want] of split) assert.deepEqual(splitCall(text), want, text);
  const shown = [
    [['QQ0AAA', 3], 'QQ0AAA-3'],
    [['QQ0AAA', 0], 'QQ0AAA'],
    [['QQ0AAA', undefined], 'QQ0AAA'],
    [['QQ0AAA-5', undefined], 'QQ0AAA-5'],
    [['', 4], ''],
  ];
  for (const [[base, ssid], want] of shown) assert.equal(fmtCall(base, ssid), want);
});

test('line ends and echoes of our own line', () => {
  assert.equal(normalizeReceived('a\r\nb\rc\n'), 'a\nb\nc\n');
  const bare = [['\r', true], ['', true], [' \r\n ', true], ['x', false], ['\t', false]];
  for (const [text, want] of bare) assert.equal(isBareLine(text), want, JSON.stringify(text));
  const echo = [
    ['hello\n\n', 'hello', true],
    ['hello', 'hello', true],
    ['hello there', 'hello', false],
    ['', '', true],
    ['  \n', '', true],
    ['hello', null, false],
  ];
  for (const [norm, last, want] of echo) assert.equal(isEchoOf(norm, last), want, `${norm}|${last}`);
});

test('the retry line shows the count, the cut text and the seconds', () => {
  assert.equal(retryLineText(1, 5, 'hi', 10), '\u23F3 Retry 1/5: hi (10.0s)');
  assert.equal(retryLineText(0, 5, 'x'.repeat(41), 2.5), `\u23F3 Retry 0/5: ${'x'.repeat(40)}... (2.5s)`);
  assert.equal(retryLineText(2, 5, 'x'.repeat(40), 0), `\u23F3 Retry 2/5: ${'x'.repeat(40)} (0.0s)`);
  assert.equal(retryLineText(1, 5, '<b>&amp;', 1), '\u23F3 Retry 1/5: <b>&amp; (1.0s)');
  const colors = [[0, '#00cc00'], [1, '#00cc00'], [2, '#cccc00'], [3, '#ff6600'], [9, '#ff6600']];
  for (const [retry, want] of colors) assert.equal(retryColor(retry), want);
});
