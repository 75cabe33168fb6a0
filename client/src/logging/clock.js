// The time text of the page's log lines: the browser's default time text, as
// toLocaleTimeString() gives it (the browser's locale decides its form).
//
// The first use of the browser's locale data loads it, which takes tens of
// milliseconds, more on a busy machine; on the page's thread that is a stall
// right when the page opens and the replay of recent events arrives. The data
// is shared by the whole page process, so a throw-away worker loads it on a
// thread of its own; lines captured meanwhile keep their moment and get their
// text once it is loaded. Without workers (or when the worker fails or takes
// too long) the page's thread loads it itself, as before.

export const TIME_OPTIONS = Object.freeze({ hour: 'numeric', minute: 'numeric', second: 'numeric' });
export const WARM_UP_LIMIT_MS = 3000;
export const MAX_WAITING = 5000;

// warmUp(done): loads the locale data off the page's thread and calls done()
// (at most once) when it has, or has failed.
export function createLogClock({ warmUp = warmUpInWorker, timers = globalThis, now = Date.now } = {}) {
  let format = null;
  let second = NaN;
  let text = '';
  let ready = false;
  const waiting = [];

  function textAt(ms) {
    format ??= new Intl.DateTimeFormat(undefined, TIME_OPTIONS);
    const s = Math.floor(ms / 1000);
    if (s !== second) {
      second = s;
      text = format.format(s * 1000);
    }
    return text;
  }

  function finish() {
    if (ready) return;
    ready = true;
    timers.clearTimeout(limit);
    for (const job of waiting.splice(0)) job();
  }

  const limit = timers.setTimeout(finish, WARM_UP_LIMIT_MS);
  // In a task of its own: the page's start is long enough already.
  timers.setTimeout(() => {
    try {
      warmUp(finish);
    } catch {
      finish();
    }
  }, 0);

  return {
    // The time text of this moment (loads the locale data here if needed).
    now: () => textAt(now()),
    // Calls job(text) with the time text of this moment: at once when the
    // locale data is loaded, else once it is, in the order asked.
    stamp(job) {
      const at = now();
      if (ready) {
        job(textAt(at));
        return;
      }
      waiting.push(() => job(textAt(at)));
      if (waiting.length > MAX_WAITING) finish();
    },
  };
}

function warmUpInWorker(done) {
  const script = `new Intl.DateTimeFormat(undefined, ${JSON.stringify(TIME_OPTIONS)}).format(0); postMessage(0);`;
  const url = URL.createObjectURL(new Blob([script], { type: 'text/javascript' }));
  let worker;
  try {
    worker = new Worker(url);
  } catch (e) {
    URL.revokeObjectURL(url);
    throw e;
  }
  const end = () => {
    worker.terminate();
    URL.revokeObjectURL(url);
    done();
  };
  worker.onmessage = end;
  worker.onerror = end;
}
