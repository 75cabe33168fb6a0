// Manual timers for unit tests: nothing runs until the test advances time.
export function fakeTimers() {
  let now = 0;
  let seq = 0;
  const pending = []; // { at, seq, fn, delay }
  const started = [];
  return {
    setTimeout: (fn, delay = 0) => {
      const timer = { at: now + delay, seq: seq++, fn, delay };
      pending.push(timer);
      started.push(timer);
      return timer.seq;
    },
    clearTimeout: (id) => {
      const at = pending.findIndex((t) => t.seq === id);
      if (at >= 0) pending.splice(at, 1);
    },
    // delays of the timers started so far, in start order
    delays: () => started.map((t) => t.delay),
    get now() {
      return now;
    },
    // runs every timer due within `ms` from now, in time order
    advance(ms) {
      const until = now + ms;
      for (;;) {
        pending.sort((a, b) => a.at - b.at || a.seq - b.seq);
        if (!pending.length || pending[0].at > until) break;
        const t = pending.shift();
        now = t.at;
        t.fn();
      }
      now = until;
    },
    get pendingCount() {
      return pending.length;
    },
  };
}
