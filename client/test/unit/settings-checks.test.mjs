import { test } from 'node:test';
import assert from 'node:assert/strict';
import { beaconProblem, boardCallsignProblem, isBoardCallsign } from '../../src/beacon/checks.js';

test('an enabled beacon needs text and destination', () => {
  const cases = [
    [true, '', '', 'Add a beacon destination and the beacon text, or disable the beacon.'],
    [true, '  ', ' ', 'Add a beacon destination and the beacon text, or disable the beacon.'],
    [true, '', 'BEACON', 'Add beacon text or disable the beacon.'],
    [true, 'hello', '  ', 'Add a beacon destination or disable the beacon.'],
    [true, 'hello', 'BEACON', null],
    [false, '', '', null],
  ];
  for (const [enabled, text, dest, want] of cases) {
    assert.equal(beaconProblem(enabled, text, dest), want, JSON.stringify([enabled, text, dest]));
  }
});

test('board callsigns: 1-6 letters or digits with an optional SSID up to 15', () => {
  const cases = [
    ['QQ0AAA', true], ['QQ0AAA-1', true], ['Q', true], ['QQ0AAA-15', true], ['QQ0AAA-0', true],
    ['QQ0AAA-16', false], ['QQ0AAAA', false], ['QQ0AAA-', false], ['QQ0AAA-123', false],
    ['QQ0 AA', false], ['QQ0AAA-1X', false], ['', false], ['qq0aaa', false], ['QQ0ÄAA', false],
  ];
  for (const [value, want] of cases) assert.equal(isBoardCallsign(value), want, value);
});

test('the board check trims and upper-cases before it judges', () => {
  const cases = [
    [true, ' qq0aaa-1 ', null],
    [true, 'QQ0AAA', null],
    [true, '', 'Enter a board callsign (e.g. QQ0AAA-1) or disable the message board.'],
    [true, 'qq0aaa-16', '"QQ0AAA-16" is not a valid callsign — use 1-6 letters/numbers with an optional -SSID (0-15), e.g. QQ0AAA-1.'],
    [true, 'QQ0AAAA', '"QQ0AAAA" is not a valid callsign — use 1-6 letters/numbers with an optional -SSID (0-15), e.g. QQ0AAA-1.'],
    [false, 'not a call', null],
  ];
  for (const [enabled, raw, want] of cases) assert.equal(boardCallsignProblem(enabled, raw), want, raw);
});
