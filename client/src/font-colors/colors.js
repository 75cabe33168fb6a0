// Per-theme colour overrides of the monitor and the received session text:
// which roles exist, which stored values count, and what a save stores.

export const ROLES = [
  { role: 'time', label: 'Time', variable: '--u-time', fallback: '#e6d080' },
  { role: 'call', label: 'Source & Destination', variable: '--u-call', fallback: '#33ff33' },
  { role: 'via', label: 'Via', variable: '--u-via', fallback: '#008888' },
  { role: 'meta', label: 'Packet Info', variable: '--u-meta', fallback: '#008888' },
  { role: 'payload', label: 'Payload', variable: '--u-payload', fallback: '#00cccc' },
  { role: 'connrx', label: 'C1 - C4 Payload', variable: '--msg-rx', fallback: '#00cccc' },
];

export const THEME_NAMES = {
  dark: 'Dark', light: 'Light', blue: 'Blue', sepia: 'Sepia', synthwave: 'Synthwave', vintage: 'Vintage',
};

export function isValidColor(value) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value);
}

// A theme name as given, or dark for anything that is not one of the six
// (the dark theme is the root's own declaration, written as an empty value).
export function themeOf(value) {
  return Object.hasOwn(THEME_NAMES, value) ? value : 'dark';
}

function themeEntry(map, theme) {
  if (!map || typeof map !== 'object' || Array.isArray(map)) return null;
  const entry = Object.hasOwn(map, theme) ? map[theme] : null;
  return entry && typeof entry === 'object' && !Array.isArray(entry) ? entry : null;
}

// The style variables a record sets for a theme: variable -> colour (lower
// case, whichever case was stored), or null where the stylesheet's own value
// must show.
export function overridesFor(record, theme) {
  const entry = themeEntry(record?.unprotoColors, theme);
  const out = {};
  for (const { role, variable } of ROLES) {
    const value = entry && Object.hasOwn(entry, role) ? entry[role] : null;
    out[variable] = isValidColor(value) ? value.toLowerCase() : null;
  }
  return out;
}

// The colour of each role as the dialog opens: the stored override, else the
// theme's default; lower-case throughout.
export function dialogColors(record, theme, defaults) {
  const entry = themeEntry(record?.unprotoColors, theme);
  const out = {};
  for (const { role } of ROLES) {
    const value = entry && Object.hasOwn(entry, role) ? entry[role] : null;
    out[role] = isValidColor(value) ? value.toLowerCase() : defaults[role];
  }
  return out;
}

// The colour map to store after a save: only the roles that differ from the
// theme's defaults, and no entry at all for a theme back at its defaults;
// the other themes' entries stay as they were.
export function colorsMapAfterSave(storedMap, theme, colors, defaults) {
  const map = storedMap && typeof storedMap === 'object' && !Array.isArray(storedMap)
    ? structuredClone(storedMap) : {};
  const entry = {};
  for (const { role } of ROLES) {
    const value = String(colors[role] ?? '').toLowerCase();
    if (value !== String(defaults[role] ?? '').toLowerCase()) entry[role] = value;
  }
  if (Object.keys(entry).length) map[theme] = entry;
  else delete map[theme];
  return map;
}

const THEME_ATTR = /\[\s*data-theme\s*=\s*["']?([a-z]*)["']?\s*\]/g;

// Whether a style rule's selector declares a theme: the dark theme lives on
// the root selector (alone or with an empty theme attribute), the others on
// their attribute selector.
export function selectorDeclaresTheme(selector, theme) {
  const named = [...String(selector).matchAll(THEME_ATTR)].map((m) => m[1]);
  if (theme === 'dark') return selector.includes('root') && named.every((name) => name === '');
  return named.includes(theme);
}

// Defaults of a theme from its style rules ({selector, get(variable)}, in
// stylesheet order): the first non-empty value of each role wins; a role the
// stylesheet never sets takes its fallback. The background is null when no
// rule gives one.
export function themeDefaultsFromRules(rules, theme) {
  const defaults = {};
  let background = null;
  for (const rule of rules) {
    if (!selectorDeclaresTheme(rule.selector, theme)) continue;
    for (const { role, variable } of ROLES) {
      if (defaults[role] !== undefined) continue;
      const value = String(rule.get(variable) ?? '').trim().toLowerCase();
      if (value) defaults[role] = value;
    }
    if (background === null) {
      const bg = String(rule.get('--monitor-bg') ?? '').trim();
      if (bg) background = bg;
    }
  }
  for (const { role, fallback } of ROLES) if (defaults[role] === undefined) defaults[role] = fallback;
  return { defaults, background };
}
