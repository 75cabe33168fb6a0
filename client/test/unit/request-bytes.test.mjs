import { test } from 'node:test';
import assert from 'node:assert/strict';
import { requestBytes, requestPrefix } from '../../src/logging/request-bytes.js';

test('a text costs in a request what JSON.stringify makes of it, in UTF-8 bytes', () => {
  const texts = [
    '', 'plain ascii', 'quote " and backslash \\', '\b\t\n\f\r', '\x00\x01\x1f', '\x7f\x80\u009f',
    'é ß ü', '\u0800\uffff\u2028\u2029', 'pair 😀 pair', 'lone \ud83d high', 'lone \ude00 low', '\ude00\ud83d reversed',
    'ends with a high \ud83d', '\x01'.repeat(1000),
  ];
  for (const text of texts) {
    assert.equal(requestBytes(text), Buffer.byteLength(JSON.stringify(text)) - 2, JSON.stringify(text));
  }
});

test('a start of a text within a budget is the longest one, never half a character', () => {
  const cases = [
    ['abc', 2, 'ab'],
    ['a\x01b', 6, 'a'], // the control costs six
    ['a\x01b', 7, 'a\x01'],
    ['a😀b', 4, 'a'], // the pair costs four and is not split
    ['a😀b', 5, 'a😀'],
    ['abc', 10, 'abc'],
    ['abc', 0, ''],
  ];
  for (const [text, budget, want] of cases) assert.equal(requestPrefix(text, budget), want, `${JSON.stringify(text)} in ${budget}`);
});
