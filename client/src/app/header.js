// Reading the monitor header the station writes for each frame
// ("radio: fm SRC to DST via D1,D2* ctl ... len n") and merging the
// digipeater paths of repeated copies of one frame.

const HEADER_START = /^radio:\s*(?:fm\s+)?/;

// The header with its leading "radio:" and optional "fm" replaced by the
// time the page took the frame.
export function timedHeader(radioHeader, time) {
  return String(radioHeader).replace(HEADER_START, `${time} `);
}

const FULL_SHAPE =
  /^(\d\d:\d\d:\d\d)\s+(\S+)\s+to\s+(\S+)(?:\s+via\s+(.*?)(?=\s+ctl\s|\s+len\s|$))?\s*([\s\S]*)$/;

// Splits a timed header into its parts, or null when it does not have the
// expected shape (then it is shown whole).
export function parseHeader(timed) {
  const m = FULL_SHAPE.exec(timed);
  if (!m) return null;
  return { time: m[1], src: m[2], dst: m[3], via: m[4] ?? '', rest: m[5] };
}

// The path text of a header as written there: after "via" up to "ctl",
// "len" or "pid", trimmed; empty when the header names no path.
export function headerPathText(header) {
  const m = /(?:^|\s)via\s+(.*?)(?=\s+(?:ctl|len|pid)(?:\s|$)|$)/.exec(String(header ?? ''));
  return m ? m[1].trim() : '';
}

function pathParts(text) {
  return String(text ?? '').replace(/^via\s+/, '').split(/[,\s]+/).filter((p) => p !== '');
}

// Calls of a path without repeat marks, upper-cased, joined by blanks:
// what a click on the path loads into the Via box.
export function normalizePath(text) {
  return pathParts(text)
    .map((p) => p.replace(/\*+$/, '').trim().toUpperCase())
    .filter((p) => p !== '')
    .join(' ');
}

// The path shown for a path span: a leading "via" removed, marks kept.
export function shownPath(text) {
  return String(text ?? '').replace(/^via\s+/, '');
}

// Hops of one copy. The station marks only the last digipeater that
// repeated a frame, so every hop before a marked one has repeated it too.
export function viaTokensFromHeader(header) {
  const parts = pathParts(headerPathText(header));
  const anyStar = parts.some((p) => p.endsWith('*'));
  return parts.map((p, i) => ({
    call: p.replace(/\*+$/, '').toUpperCase(),
    star: p.endsWith('*') || (anyStar && i < parts.length - 1),
  }));
}

// Folds one copy's hops into the kept path; repeat marks only accumulate.
export function mergeViaInto(kept, tokens) {
  for (const t of tokens) {
    const same = kept.find((k) => k.call === t.call);
    if (same) same.star = same.star || t.star;
    else kept.push({ call: t.call, star: t.star });
  }
  return kept;
}

export function joinMergedPath(kept) {
  return kept.map((k) => k.call + (k.star ? '*' : '')).join(',');
}

// Two frames are the same transmission when source, destination and the
// whole payload text agree.
export function dedupKey(src, dst, payload) {
  return JSON.stringify([src, dst, payload]);
}

const CONTROL_TYPES = new Set([
  'SABM+', 'SABM-', 'UA+', 'UA-', 'DISC+', 'DISC-', 'DM+', 'DM-', 'FRMR+', 'FRMR-',
  'SABME+', 'SABME-', 'RR', 'RNR', 'REJ', 'SREJ', 'XID+', 'XID-',
]);

// Payload lines of a frame; control frames show their header only.
export function payloadLines(frameType, payload) {
  if (CONTROL_TYPES.has(frameType)) return [];
  return String(payload ?? '').split(/[\r\n]+/).filter((l) => l !== '');
}

// The decoded line of the raw frame list.
export function rawHeaderLine(rec) {
  if (rec.radioHeader) return timedHeader(rec.radioHeader, rec.ts);
  const to = rec.dst ? ` to ${rec.dst}` : '';
  return `${rec.ts} ${rec.src}${to} ${rec.frameType}`;
}

// Destinations hidden in the simple view.
export function ignoredDestinations(text) {
  return new Set(String(text ?? '').toUpperCase().split(/[,\s]+/).filter((p) => p !== ''));
}
