// The page's own daily log lines: monitor frames, the connected-mode
// conversation, script errors, and the board console (through logTo/logTs).
import {
  CAPTURED_EVENTS, captureLine, rejectionLine, scriptErrorLine,
} from './logging/lines.js';
import { createLogBatcher } from './logging/batch.js';
import { createLogClock } from './logging/clock.js';

const ipc = () => window.__VYR_IPC__;

// A line that cannot be delivered is lost, and the log says how many were;
// logging never bothers the operator.
const batcher = createLogBatcher((kind, text) => ipc()?.invoke('append_log', { kind, text }));
window.addEventListener('pagehide', () => batcher.flushAll());

function logTo(kind, line) {
  batcher.add(kind, String(line));
}

const clock = createLogClock();

function logTs() {
  return clock.now();
}

function openLogDir() {
  try {
    Promise.resolve(ipc()?.invoke('open_log_dir')).catch(() => {});
  } catch {
    // nothing to tell the operator
  }
}

// Subscribed through the host object itself, so the capture is the same on
// the desktop and in a browser.
function capture(name) {
  try {
    const handler = ipc().transformCallback((event) => {
      const payload = event && typeof event === 'object' && 'payload' in event ? event.payload : event;
      clock.stamp((ts) => {
        const out = captureLine(name, payload, ts);
        if (out) logTo(out.kind, out.line);
      });
    });
    Promise.resolve(ipc().invoke('event|listen', { event: name, target: { kind: 'Any' }, handler }))
      .then(
        () => logTo('raw', 'log capture: listening ' + name),
        (err) => logTo('raw', `log capture: FAILED ${name}: ${err}`),
      );
  } catch (err) {
    logTo('raw', `log capture: error ${name}: ${err}`);
  }
}

window.addEventListener('error', (e) => {
  logTo('raw', scriptErrorLine(e.message, e.lineno, e.colno, e.error?.stack));
});
window.addEventListener('unhandledrejection', (e) => {
  logTo('raw', rejectionLine(e.reason ?? e));
});

Object.assign(window, { logTo, logTs, openLogDir });

const settingsOverlay = document.getElementById('settings-overlay');
settingsOverlay?.addEventListener('click', (e) => {
  if (e.target === settingsOverlay) settingsOverlay.classList.remove('open');
});

if (ipc()) for (const name of CAPTURED_EVENTS) capture(name);
