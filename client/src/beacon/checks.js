// The checks the settings form must pass before it is saved.

export function beaconProblem(enabled, text, dest) {
  if (!enabled) return null;
  const noText = String(text ?? '').trim() === '';
  const noDest = String(dest ?? '').trim() === '';
  if (noText && noDest) return 'Add a beacon destination and the beacon text, or disable the beacon.';
  if (noText) return 'Add beacon text or disable the beacon.';
  if (noDest) return 'Add a beacon destination or disable the beacon.';
  return null;
}

// A board callsign the station can be reached at: one to six letters or
// digits and an optional SSID of at most 15. Anything else could never be the
// destination of a decoded frame, so the board would never answer.
export function isBoardCallsign(value) {
  const m = /^[A-Z0-9]{1,6}(?:-(\d{1,2}))?$/.exec(value);
  return m !== null && (m[1] === undefined || Number(m[1]) <= 15);
}

export function boardCallsignProblem(enabled, raw) {
  if (!enabled) return null;
  const v = String(raw ?? '').trim().toUpperCase();
  if (isBoardCallsign(v)) return null;
  if (v === '') return 'Enter a board callsign (e.g. QQ0AAA-1) or disable the message board.';
  return `"${v}" is not a valid callsign — use 1-6 letters/numbers with an optional -SSID (0-15), e.g. QQ0AAA-1.`;
}
