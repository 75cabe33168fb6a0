// Callsign texts as the operator types them and as the station reports them.

// The integer read from the start of a text (leading blanks and a sign
// allowed), or NaN when it starts with no digits.
export function leadingInt(text) {
  return parseInt(String(text ?? ''), 10);
}

// "CALL-n" into its base and SSID; an SSID that does not read as a non-zero
// number counts as 0, as the station's own parser would treat it.
export function splitCall(text) {
  const s = String(text ?? '');
  const dash = s.indexOf('-');
  if (dash < 0) return { base: s, ssid: 0 };
  const parts = s.split('-');
  const n = leadingInt(parts[1]);
  return { base: s.slice(0, dash), ssid: Number.isFinite(n) && n !== 0 ? n : 0 };
}

// A callsign with its SSID for display; SSID 0 shows as the bare callsign.
export function fmtCall(base, ssid) {
  if (!base) return '';
  const n = Number(ssid);
  return n > 0 ? `${base}-${n}` : String(base);
}
