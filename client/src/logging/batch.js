// Gathers the page's log lines and hands them to the station in batches, one
// call per log kind. `append_log` writes its text unchanged and then one line
// end, so lines joined with line ends land in the file byte for byte as if
// each had been sent alone; a busy channel then costs a few requests a second
// instead of one per frame.
//
// Each kind has at most one call in flight, so its lines reach the file in
// the order they were captured. A call that never settles is given up after
// `deadlineMs`, so one stuck request cannot stop the logging for good.
//
// A batch is bounded by its bytes in the request too: a frame of control
// characters costs six bytes each there, and a body past the station's limit
// (2 MiB) is refused whole. Half of it is the bound, so the rest of the
// request always fits; what does not fit goes in the next call. A single line
// that could never fit is cut, and says so. Lines are never sent twice: the
// lines of a call that fails (or is given up) are replaced in the file by a
// line that counts them, written ahead of the next lines of that kind.
import { indentContinuation } from './lines.js';
import { requestBytes, requestPrefix } from './request-bytes.js';

export const FLUSH_DELAY_MS = 100;
export const CALL_DEADLINE_MS = 10000;
export const MAX_QUEUED_LINES = 5000;
export const MAX_BATCH_LINES = 500;
export const MAX_BATCH_BYTES = 1024 * 1024;
export const MAX_QUEUED_BYTES = 16 * MAX_BATCH_BYTES;

// Room kept in a cut line for what says it was cut.
const CUT_NOTE_ROOM = 200;
// A failure's own text (an error answer, the browser's) is kept to this in
// the line that tells of it.
const MAX_REASON_BYTES = 500;
// The line end between two lines, as the request carries it ("\n").
const SEPARATOR_BYTES = 2;

// The one wording of what the page's log capture could not write.
function lostLine(what, why) {
  return `log capture: ${what} lost (${why})`;
}

function counted(n, noun) {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

function characterCount(text) {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
}

// send(kind, text): a promise (or a throw) for one `append_log` call.
// timers: { setTimeout, clearTimeout } (the page's own by default).
export function createLogBatcher(send, {
  timers = globalThis, flushDelayMs = FLUSH_DELAY_MS, deadlineMs = CALL_DEADLINE_MS,
  maxQueued = MAX_QUEUED_LINES, maxBatch = MAX_BATCH_LINES,
  maxBytes = MAX_BATCH_BYTES, maxQueuedBytes = MAX_QUEUED_BYTES,
} = {}) {
  // kind → {lines: [{text, bytes}], bytes, dropped, failed, failedWhy,
  //         owed, busy, timer}
  const queues = new Map();

  function queueOf(kind) {
    let q = queues.get(kind);
    if (!q) {
      q = { lines: [], bytes: 0, dropped: 0, failed: 0, failedWhy: '', owed: false, busy: false, timer: null };
      queues.set(kind, q);
    }
    return q;
  }

  // The line with its cost, cut to what one call can carry.
  function entry(text) {
    const bytes = requestBytes(text);
    if (bytes <= maxBytes) return { text, bytes };
    const kept = requestPrefix(text, maxBytes - CUT_NOTE_ROOM);
    const left = characterCount(text.slice(kept.length));
    const note = lostLine(`${counted(left, 'character')} of the line above`, 'too long for one call to the station');
    const cut = `${kept}\n${note}`;
    return { text: cut, bytes: requestBytes(cut) };
  }

  // What the file is to say about the lines it did not get, ahead of the
  // lines that follow them.
  function lossLines(q) {
    const lines = [];
    if (q.failed) lines.push(entry(lostLine(counted(q.failed, 'line'), `the station did not take them: ${q.failedWhy}`)));
    if (q.dropped) lines.push(entry(lostLine(counted(q.dropped, 'line'), 'the station did not take them in time')));
    return lines;
  }

  function schedule(kind, q, delay) {
    if (q.busy || q.timer !== null || !(q.lines.length || q.owed)) return;
    q.timer = timers.setTimeout(() => {
      q.timer = null;
      flushKind(kind, q);
    }, delay);
  }

  // The next batch: the loss lines, then as many lines as the bounds allow.
  // A line with nothing ahead of it in the call goes whatever its size (none
  // is past the byte bound), so a line at the bound goes alone, not never.
  function takeBatch(q) {
    const head = lossLines(q);
    const batch = { texts: head.map((e) => e.text), count: 0, failed: q.failed, dropped: q.dropped };
    let bytes = head.reduce((sum, e) => sum + e.bytes, 0) + SEPARATOR_BYTES * Math.max(0, head.length - 1);
    while (batch.count < q.lines.length && batch.count < maxBatch) {
      const next = q.lines[batch.count];
      const cost = next.bytes + (batch.texts.length ? SEPARATOR_BYTES : 0);
      if (batch.texts.length && bytes + cost > maxBytes) break;
      bytes += cost;
      batch.texts.push(next.text);
      batch.count += 1;
    }
    for (const e of q.lines.splice(0, batch.count)) q.bytes -= e.bytes;
    q.failed = 0;
    q.dropped = 0;
    q.owed = false;
    return batch;
  }

  function flushKind(kind, q) {
    if (q.busy || !(q.lines.length || q.owed)) return;
    const batch = takeBatch(q);
    q.busy = true;
    let settled = false;
    let deadline = null;
    const done = (failure) => {
      if (settled) return;
      settled = true;
      timers.clearTimeout(deadline);
      q.busy = false;
      if (failure !== undefined) {
        // Its loss lines are owed again, with its own lines counted. Only a
        // call that carried lines asks for a call of its own to say so; the
        // saying is not tried again and again while the station is away.
        q.failed += batch.failed + batch.count;
        q.failedWhy = requestPrefix(indentContinuation(failure), MAX_REASON_BYTES);
        q.dropped += batch.dropped;
        q.owed = batch.count > 0;
      }
      // A backlog goes at once; fresh lines wait for the next gathering.
      const full = q.lines.length >= maxBatch || q.bytes >= maxBytes;
      schedule(kind, q, full ? 0 : flushDelayMs);
    };
    const failed = (err) => done(String(err));
    deadline = timers.setTimeout(() => done(`no answer within ${deadlineMs / 1000} s`), deadlineMs);
    try {
      Promise.resolve(send(kind, batch.texts.join('\n'))).then(() => done(), failed);
    } catch (err) {
      failed(err);
    }
  }

  return {
    add(kind, line) {
      const q = queueOf(kind);
      const e = entry(line);
      q.lines.push(e);
      q.bytes += e.bytes;
      let drop = 0;
      let dropBytes = 0;
      while (q.lines.length - drop > maxQueued || q.bytes - dropBytes > maxQueuedBytes) {
        dropBytes += q.lines[drop].bytes;
        drop += 1;
      }
      if (drop) {
        q.lines.splice(0, drop);
        q.bytes -= dropBytes;
        q.dropped += drop;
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
