import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  adminLine, captureLine, indentContinuation, rejectionLine, scriptErrorLine,
} from '../../src/logging/lines.js';

const T = '12:34:56';

test('monitor frames become one unproto line', () => {
  const cases = [
    {
      name: 'heard frame with header and payload',
      p: { source: 'QQ0AAA', dest: 'BEACON', frame_type: 'UI', info: 'hello', radio_header: 'radio: fm QQ0AAA to BEACON ctl UI', sent: false },
      want: '[12:34:56] radio: fm QQ0AAA to BEACON ctl UI QQ0AAA to BEACON UI hello',
    },
    {
      name: 'sent frame carries TX before its header',
      p: { source: 'QQ0BBB', dest: 'QQ0AAA', frame_type: 'I', info: 'hi', radio_header: 'radio: fm QQ0BBB', sent: true },
      want: '[12:34:56] TX radio: fm QQ0BBB QQ0BBB to QQ0AAA I hi',
    },
    {
      name: 'no header and no payload',
      p: { source: 'QQ0AAA', dest: 'QQ0BBB', frame_type: 'RR', info: '', radio_header: '' },
      want: '[12:34:56] QQ0AAA to QQ0BBB RR',
    },
    {
      name: 'empty destination and type',
      p: { source: 'QQ0AAA', dest: '', frame_type: '', info: 'x' },
      want: '[12:34:56] QQ0AAA UI x',
    },
  ];
  for (const c of cases) assert.deepEqual(captureLine('unproto-frame', c.p, T), { kind: 'unproto', line: c.want }, c.name);
});

test('session events become connected lines', () => {
  const cases = [
    ['session-iframe', { tab: 0, text: 'hello there', ns: 1 }, '[12:34:56] RX: hello there'],
    ['session-sent', { tab: 1, text: 'bye' }, '[12:34:56] TX: bye'],
    ['session-connecting', { tab: 0, remote: 'QQ0AAA', remote_ssid: 2 }, '[12:34:56] connecting to QQ0AAA'],
    ['session-connected', { tab: 0, remote: 'QQ0AAA', remote_ssid: 2 }, '[12:34:56] Connected to QQ0AAA'],
    ['session-connected', { tab: 0 }, '[12:34:56] Connected to '],
    ['session-disconnected', { tab: 0, reason: 'Remote disconnected' }, '[12:34:56] disconnected: Remote disconnected'],
    ['session-disconnected', {}, '[12:34:56] disconnected: '],
  ];
  for (const [event, p, want] of cases) assert.deepEqual(captureLine(event, p, T), { kind: 'connected', line: want }, `${event} ${want}`);
});

test('other events and odd payloads', () => {
  assert.equal(captureLine('session-ack', { tab: 0 }, T), null);
  assert.equal(captureLine('constructor', {}, T), null);
  assert.deepEqual(captureLine('session-iframe', null, T), { kind: 'connected', line: '[12:34:56] RX: ' });
  assert.deepEqual(captureLine('session-iframe', 'junk', T), { kind: 'connected', line: '[12:34:56] RX: ' });
});

test('received text with line breaks cannot forge a line of its own', () => {
  const forged = 'first\n[12:00:00] TX: fake\r\n[12:00:01] RX: fake\rlast';
  const { line } = captureLine('session-iframe', { text: forged }, T);
  assert.equal(line, '[12:34:56] RX: first\n  [12:00:00] TX: fake\n  [12:00:01] RX: fake\n  last');
  for (const continuation of line.split('\n').slice(1)) assert.ok(continuation.startsWith('  '), continuation);
  const frame = captureLine('unproto-frame', { source: 'A', dest: 'B', frame_type: 'UI', info: 'x\n[1] A to B UI y' }, T);
  assert.equal(frame.line, '[12:34:56] A to B UI x\n  [1] A to B UI y');
});

test('single-line text is written unchanged', () => {
  assert.equal(indentContinuation('  leading blanks and\ttabs  '), '  leading blanks and\ttabs  ');
});

test('board console lines for the admin log', () => {
  assert.equal(adminLine(T, '> L'), '[12:34:56] > L');
  assert.equal(adminLine(T, 'Msg# 1\nFrom: QQ0AAA'), '[12:34:56] Msg# 1\n  From: QQ0AAA');
  assert.equal(adminLine(T, ''), '[12:34:56] ');
});

test('script errors for the raw log', () => {
  assert.equal(scriptErrorLine('boom', 10, 4, undefined), 'JS ERROR: boom at 10:4');
  assert.equal(scriptErrorLine('boom', 10, 4, 'Error: boom\n    at f (x.js:10:4)'), 'JS ERROR: boom at 10:4\nError: boom\n    at f (x.js:10:4)');
  assert.equal(rejectionLine('nope'), 'JS UNHANDLED PROMISE: nope');
  assert.equal(rejectionLine(new Error('bad')), 'JS UNHANDLED PROMISE: Error: bad');
});
