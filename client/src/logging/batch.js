// Gathers the page's log lines and hands them to the station in batches, one
// call per log kind. `append_log` writes its text unchanged and then one line
// end, so lines joined with line ends land in the file byte for byte as if
// each had been sent alone; a busy channel then costs a few requests a second
// instead of one per frame.
//
// Each kind has at most one call in flight, so its lines reach the file in
// the order they were captured. A call that never settles is given up after
// `deadlineMs`, so one stuck request cannot stop the logging for good.

export const FLUSH_DELAY_MS = 100;
export const CALL_DEADLINE_MS = 10000;
export const MAX_QUEUED_LINES = 5000;
export const MAX_BATCH_LINES = 500;

// send(kind, text): a promise (or a throw) for one `append_log` call.
// timers: { setTimeout, clearTimeout } (the page's own by default).
export function createLogBatcher(send, {
  timers = globalThis, flushDelayMs = FLUSH_DELAY_MS, deadlineMs = CALL_DEADLINE_MS,
  maxQueued = MAX_QUEUED_LINES, maxBatch = MAX_BATCH_LINES,
} = {}) {
  const queues = new Map(); // kind → {lines, dropped, busy, timer}

  function queueOf(kind) {
    let q = queues.get(kind);
    if (!q) {
      q = { lines: [], dropped: 0, busy: false, timer: null };
      queues.set(kind, q);
    }
    return q;
  }

  function schedule(kind, q, delay) {
    if (q.busy || q.timer !== null || !q.lines.length) return;
    q.timer = timers.setTimeout(() => {
      q.timer = null;
      flushKind(kind, q);
    }, delay);
  }

  function flushKind(kind, q) {
    if (q.busy || !q.lines.length) return;
    const batch = q.lines.splice(0, maxBatch);
    if (q.dropped) {
      // The lines that did not fit while the station was not taking them are
      // gone; the file says so where they would have been.
      batch.unshift(`log capture: ${q.dropped} lines lost (the station did not take them in time)`);
      q.dropped = 0;
    }
    q.busy = true;
    let settled = false;
    let deadline = null;
    const done = () => {
      if (settled) return;
      settled = true;
      timers.clearTimeout(deadline);
      q.busy = false;
      // A backlog goes at once; fresh lines wait for the next gathering.
      schedule(kind, q, q.lines.length >= maxBatch ? 0 : flushDelayMs);
    };
    deadline = timers.setTimeout(done, deadlineMs);
    try {
      Promise.resolve(send(kind, batch.join('\n'))).then(done, done);
    } catch {
      done();
    }
  }

  return {
    add(kind, line) {
      const q = queueOf(kind);
      q.lines.push(line);
      if (q.lines.length > maxQueued) {
        q.dropped += q.lines.length - maxQueued;
        q.lines.splice(0, q.lines.length - maxQueued);
      }
      schedule(kind, q, flushDelayMs);
    },
    // Sends what is waiting now (the page is going away).
    flushAll() {
      for (const [kind, q] of queues) {
        if (q.timer !== null) {
          timers.clearTimeout(q.timer);
          q.timer = null;
        }
        flushKind(kind, q);
      }
    },
  };
}
