// The page's panels and the rendering of the station's events. For now: the
// monitor shows each received frame as one entry. Every text of a frame is
// outside input and goes in as text, never as markup.
import './sound.js';
import { listen } from './transport.js';

function span(className, text) {
  const el = document.createElement('span');
  el.className = className;
  el.textContent = text;
  return el;
}

function timeText(date) {
  const two = (n) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// frame: the "unproto-frame" payload { source, dest, info, frame_type, sent, ... }
function monitorEntry(frame) {
  const entry = document.createElement('div');
  entry.className = 'u-entry';
  const head = document.createElement('div');
  head.className = 'u-head';
  head.append(span('u-time', timeText(new Date())), ' ', span('u-src', String(frame.source ?? '')),
    span('u-to', ' to '), span('u-dst', String(frame.dest ?? '')));
  if (frame.frame_type) head.append(' ', span('u-meta', `<${String(frame.frame_type)}>`));
  entry.appendChild(head);
  const text = String(frame.info ?? '');
  if (text) entry.appendChild(span(frame.sent ? 'u-payload sent' : 'u-payload', text));
  return entry;
}

listen('unproto-frame', ({ payload }) => {
  const box = document.getElementById('unproto-data');
  if (!box || !payload) return;
  box.appendChild(monitorEntry(payload));
  const count = document.getElementById('u-count');
  if (count) count.textContent = `(${box.getElementsByClassName('u-entry').length})`;
  box.scrollTop = box.scrollHeight;
});
