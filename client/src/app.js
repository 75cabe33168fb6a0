// The page's panels and the rendering of the station's events. For now: the
// monitor shows each received frame as one entry.
import './sound.js';
import { listen } from './transport.js';
import { monitorEntry } from './monitor-entry.js';

const monitor = () => document.getElementById('unproto-data');
const count = () => document.getElementById('u-count');

listen('unproto-frame', ({ payload }) => {
  const box = monitor();
  if (!box || !payload) return;
  box.appendChild(monitorEntry(document, payload));
  const n = box.getElementsByClassName('u-entry').length;
  const label = count();
  if (label) label.textContent = `(${n})`;
  box.scrollTop = box.scrollHeight;
});
