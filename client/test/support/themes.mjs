// A few of each theme's colours, as the page's stylesheet must resolve them
// (computed styles report rgb()).
export function rgb(hex) {
  const h = hex.replace('#', '');
  const full = h.length === 3 ? [...h].map((c) => c + c).join('') : h;
  const n = (i) => parseInt(full.slice(i, i + 2), 16);
  return `rgb(${n(0)}, ${n(2)}, ${n(4)})`;
}

// theme -> [--bg, --surface, --text, --green, --monitor-bg, --monitor-text, --border]
export const THEME_COLOURS = {
  dark: ['#0d1117', '#161b22', '#e6edf3', '#3fb950', '#000000', '#33ff33', '#30363d'],
  light: ['#d4d4d4', '#e8e8e8', '#0f0f0f', '#2ea043', '#ffffff', '#1a1a1a', '#b0b0b0'],
  blue: ['#0a1428', '#0f1d38', '#c8d8f0', '#40c8c8', '#070e1c', '#b0c4e0', '#1e3460'],
  sepia: ['#1e1a14', '#262218', '#e0d0b0', '#b8a060', '#0f0d09', '#c8b890', '#3a3426'],
  synthwave: ['#120a1a', '#1a1028', '#e0d0f0', '#40e0a0', '#0d0614', '#e0d0f0', '#322845'],
  vintage: ['#0a0e0a', '#0f140f', '#33ff33', '#40ff40', '#050805', '#33ff33', '#1c2a1c'],
};
