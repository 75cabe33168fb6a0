// Draws the client's images into public/: the logo, the delete mark of a
// suggestion row and the application icon. Run it after changing a drawing
// (`npm run images`) and commit the output; the build only copies the files.
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const outDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');

// --- PNG writer (8-bit RGBA, no interlace) ---
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
export function encodePng(width, height, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0; // filter: none
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// --- a tiny rasteriser: shapes are inside-tests in a 0..1 square, painted
// in order over a transparent ground, 4x4 samples per pixel ---
function render(size, shapes) {
  const rgba = Buffer.alloc(size * size * 4);
  const n = 4;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const u = (x + (sx + 0.5) / n) / size;
          const v = (y + (sy + 0.5) / n) / size;
          let cr = 0, cg = 0, cb = 0, ca = 0;
          for (const s of shapes) {
            if (!s.inside(u, v)) continue;
            const [sr, sg, sb, sa = 1] = s.color;
            cr = sr * sa + cr * (1 - sa);
            cg = sg * sa + cg * (1 - sa);
            cb = sb * sa + cb * (1 - sa);
            ca = sa + ca * (1 - sa);
          }
          r += cr; g += cg; b += cb; a += ca;
        }
      }
      const i = (y * size + x) * 4;
      const total = n * n;
      // colours were accumulated premultiplied; store them straight
      rgba[i + 3] = Math.round((a / total) * 255);
      const div = a > 0 ? a : 1;
      rgba[i] = Math.round((r / div) * 255);
      rgba[i + 1] = Math.round((g / div) * 255);
      rgba[i + 2] = Math.round((b / div) * 255);
    }
  }
  return rgba;
}

const hex = (h, alpha = 1) => [
  parseInt(h.slice(1, 3), 16) / 255, parseInt(h.slice(3, 5), 16) / 255, parseInt(h.slice(5, 7), 16) / 255, alpha,
];
const roundRect = (x0, y0, x1, y1, rad) => (u, v) => {
  const cx = Math.min(Math.max(u, x0 + rad), x1 - rad);
  const cy = Math.min(Math.max(v, y0 + rad), y1 - rad);
  return u >= x0 && u <= x1 && v >= y0 && v <= y1 && (u - cx) ** 2 + (v - cy) ** 2 <= rad * rad;
};
const segment = (ax, ay, bx, by, width) => (u, v) => {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)));
  return (u - ax - t * dx) ** 2 + (v - ay - t * dy) ** 2 <= (width / 2) ** 2;
};
// an arc of a ring around (cx, cy), between two angles measured from "up"
const arc = (cx, cy, radius, width, fromDeg, toDeg) => (u, v) => {
  const d = Math.hypot(u - cx, v - cy);
  if (Math.abs(d - radius) > width / 2) return false;
  const deg = (Math.atan2(u - cx, cy - v) * 180) / Math.PI;
  return deg >= fromDeg && deg <= toDeg;
};

// The logo: a radio mast sending waves, above a keyboard, on a teal square.
function logoShapes() {
  const white = hex('#f4fbfb');
  const shapes = [
    { inside: roundRect(0.02, 0.02, 0.98, 0.98, 0.2), color: hex('#138f8a') },
    // mast: two legs and a cross brace, a mast head
    { inside: segment(0.5, 0.16, 0.38, 0.56, 0.055), color: white },
    { inside: segment(0.5, 0.16, 0.62, 0.56, 0.055), color: white },
    { inside: segment(0.43, 0.42, 0.57, 0.42, 0.045), color: white },
    { inside: (u, v) => (u - 0.5) ** 2 + (v - 0.16) ** 2 <= 0.045 ** 2, color: white },
  ];
  for (const [r, side] of [[0.13, 1], [0.21, 1], [0.13, -1], [0.21, -1]]) {
    const from = side > 0 ? 35 : -110, to = side > 0 ? 110 : -35;
    shapes.push({ inside: arc(0.5, 0.18, r, 0.045, from, to), color: white });
  }
  // keyboard: a dark slab with three rows of keys
  shapes.push({ inside: roundRect(0.14, 0.62, 0.86, 0.88, 0.05), color: hex('#0b3b3a') });
  for (let row = 0; row < 3; row++) {
    for (let k = 0; k < 6; k++) {
      const x0 = 0.19 + k * 0.108, y0 = 0.655 + row * 0.072;
      shapes.push({ inside: roundRect(x0, y0, x0 + 0.075, y0 + 0.05, 0.012), color: white });
    }
  }
  return shapes;
}

// The delete mark: a red cross on a transparent ground.
function redxShapes() {
  return [
    { inside: segment(0.2, 0.2, 0.8, 0.8, 0.17), color: hex('#d92b2b') },
    { inside: segment(0.8, 0.2, 0.2, 0.8, 0.17), color: hex('#d92b2b') },
  ];
}

const iconSvg = `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <rect x="4" y="4" width="120" height="120" rx="24" fill="#161b22"/>
  <rect x="20" y="28" width="88" height="72" rx="8" fill="#0d1117" stroke="#30363d" stroke-width="3"/>
  <circle cx="31" cy="38" r="3" fill="#f85149"/>
  <circle cx="41" cy="38" r="3" fill="#d29922"/>
  <circle cx="51" cy="38" r="3" fill="#3fb950"/>
  <path d="M32 58 l12 10 -12 10" fill="none" stroke="#3fb950" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>
  <path d="M52 80 h26" stroke="#3fb950" stroke-width="5" stroke-linecap="round"/>
</svg>
`;

mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, 'vyr-logo.png'), encodePng(35, 35, render(35, logoShapes())));
writeFileSync(join(outDir, 'redx.png'), encodePng(128, 128, render(128, redxShapes())));
writeFileSync(join(outDir, 'vyr-icon.svg'), iconSvg);
