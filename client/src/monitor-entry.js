// One monitor entry for a frame, built with DOM calls only: every text of
// the frame is outside input and goes in as text, never as markup.
function span(doc, className, text) {
  const el = doc.createElement('span');
  el.className = className;
  el.textContent = text;
  return el;
}

function timeText(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// frame: the "unproto-frame" payload { source, dest, info, frame_type, sent, ... }
export function monitorEntry(doc, frame, now = new Date()) {
  const entry = doc.createElement('div');
  entry.className = 'u-entry';
  const head = doc.createElement('div');
  head.className = 'u-head';
  head.append(
    span(doc, 'u-time', timeText(now)),
    doc.createTextNode(' '),
    span(doc, 'u-src', String(frame.source ?? '')),
    span(doc, 'u-to', ' to '),
    span(doc, 'u-dst', String(frame.dest ?? '')),
  );
  if (frame.frame_type) head.append(doc.createTextNode(' '), span(doc, 'u-meta', `<${String(frame.frame_type)}>`));
  entry.appendChild(head);
  const text = String(frame.info ?? '');
  if (text) entry.appendChild(span(doc, frame.sent ? 'u-payload sent' : 'u-payload', text));
  return entry;
}
