import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  colorsMapAfterSave, dialogColors, isValidColor, overridesFor, selectorDeclaresTheme,
  themeDefaultsFromRules, themeOf,
} from '../../src/font-colors/colors.js';

const DARK_DEFAULTS = {
  time: '#e6d080', call: '#33ff33', via: '#008888', meta: '#008888', payload: '#00cccc', connrx: '#00cccc',
};

test('a valid colour is # and exactly six hex digits', () => {
  const cases = [
    ['#a1B2c3', true], ['#000000', true], ['#abc', false], ['#abcd', false], ['#12345', false],
    ['#1234567', false], ['red', false], ['123456', false], ['#12345g', false], [null, false], [0x123456, false],
  ];
  for (const [value, want] of cases) assert.equal(isValidColor(value), want, String(value));
});

test('the theme names the six themes, anything else is dark', () => {
  const cases = [['light', 'light'], ['vintage', 'vintage'], ['', 'dark'], [null, 'dark'],
    ['Light', 'dark'], ['constructor', 'dark'], ['__proto__', 'dark']];
  for (const [value, want] of cases) assert.equal(themeOf(value), want, String(value));
});

test('overrides apply only the applied theme\'s valid colours', () => {
  const record = {
    unprotoColors: {
      dark: { time: '#FF0000', call: 'red', via: '#abc', meta: null, connrx: '#00FF00' },
      light: { payload: '#123456' },
    },
  };
  assert.deepEqual(overridesFor(record, 'dark'), {
    '--u-time': '#ff0000', '--u-call': null, '--u-via': null, '--u-meta': null,
    '--u-payload': null, '--msg-rx': '#00ff00',
  });
  assert.deepEqual(overridesFor(record, 'light'), {
    '--u-time': null, '--u-call': null, '--u-via': null, '--u-meta': null,
    '--u-payload': '#123456', '--msg-rx': null,
  });
  const none = overridesFor({ unprotoColors: 'junk' }, 'dark');
  assert.ok(Object.values(none).every((v) => v === null));
  assert.ok(Object.values(overridesFor(null, 'blue')).every((v) => v === null));
});

test('the dialog opens with stored colours lower-cased, else the defaults', () => {
  const record = { unprotoColors: { dark: { time: '#FF00AA', call: 'green' } } };
  assert.deepEqual(dialogColors(record, 'dark', DARK_DEFAULTS), { ...DARK_DEFAULTS, time: '#ff00aa' });
  assert.deepEqual(dialogColors(record, 'sepia', DARK_DEFAULTS), DARK_DEFAULTS);
});

test('a save stores only what differs from the theme defaults', () => {
  const cases = [
    {
      name: 'one changed role',
      stored: { light: { via: '#111111' } },
      colors: { ...DARK_DEFAULTS, time: '#FF0000' },
      want: { light: { via: '#111111' }, dark: { time: '#ff0000' } },
    },
    {
      name: 'back at the defaults removes the theme and keeps the others',
      stored: { dark: { time: '#ff0000' }, light: { via: '#111111' } },
      colors: { ...DARK_DEFAULTS },
      want: { light: { via: '#111111' } },
    },
    {
      name: 'a default typed in upper case is still the default',
      stored: undefined,
      colors: { ...DARK_DEFAULTS, call: '#33FF33' },
      want: {},
    },
    {
      name: 'a stored map that is not a map starts empty',
      stored: ['junk'],
      colors: { ...DARK_DEFAULTS, payload: '#010203' },
      want: { dark: { payload: '#010203' } },
    },
  ];
  for (const c of cases) {
    const before = structuredClone(c.stored);
    assert.deepEqual(colorsMapAfterSave(c.stored, 'dark', c.colors, DARK_DEFAULTS), c.want, c.name);
    assert.deepEqual(c.stored, before, `${c.name}: the loaded record is not changed in place`);
  }
});

test('which style rules declare a theme', () => {
  const cases = [
    [':root', 'dark', true],
    [':root, :root[data-theme=""]', 'dark', true],
    [':root[data-theme="light"]', 'dark', false],
    [':root[data-theme="light"]', 'light', true],
    ['[data-theme="light"] input', 'light', true],
    ["[data-theme='blue']", 'blue', true],
    ['[data-theme="blue"]', 'light', false],
    ['[data-theme="synthwave"]', 'sepia', false],
    ['body', 'dark', false],
  ];
  for (const [selector, theme, want] of cases) assert.equal(selectorDeclaresTheme(selector, theme), want, `${selector} / ${theme}`);
});

test('theme defaults: first value per variable wins, missing roles fall back', () => {
  const rule = (selector, vars) => ({ selector, get: (name) => vars[name] ?? '' });
  const rules = [
    rule(':root', { '--u-time': ' #E6D080 ', '--monitor-bg': '#000' }),
    rule('[data-theme="light"]', { '--u-time': '#8b6914', '--u-call': '#1A73E8', '--monitor-bg': '#ffffff' }),
    rule('[data-theme="light"] .x', { '--u-call': '#999999', '--u-via': '#006d8f' }),
  ];
  const light = themeDefaultsFromRules(rules, 'light');
  assert.equal(light.defaults.time, '#8b6914');
  assert.equal(light.defaults.call, '#1a73e8');
  assert.equal(light.defaults.via, '#006d8f');
  assert.equal(light.defaults.payload, '#00cccc');
  assert.equal(light.background, '#ffffff');
  const dark = themeDefaultsFromRules(rules, 'dark');
  assert.equal(dark.defaults.time, '#e6d080');
  assert.equal(dark.defaults.call, '#33ff33');
  assert.equal(dark.background, '#000');
  assert.equal(themeDefaultsFromRules(rules, 'blue').background, null);
});
