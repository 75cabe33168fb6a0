import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { fakeTimers } from '../support/fake-timers.mjs';

// The module also builds the page's own transport when it is loaded; a host
// object makes that one take the desktop path, which needs nothing else.
globalThis.__VYR_IPC__ = { invoke: async () => null, transformCallback: () => 0 };
const { createTransport, LISTEN_CMD, UNLISTEN_CMD } = await import('../../src/transport.js');
delete globalThis.__VYR_IPC__;

class FakeSocket {
  static made = [];
  static failNext = false;
  constructor(url) {
    if (FakeSocket.failNext) {
      FakeSocket.failNext = false;
      throw new Error('cannot open');
    }
    this.url = url;
    this.closed = false;
    FakeSocket.made.push(this);
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.({});
  }
  // server side
  open() {
    this.onopen?.({});
  }
  send(message) {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
  static last() {
    return FakeSocket.made[FakeSocket.made.length - 1];
  }
}

function reply(status, body) {
  return {
    status,
    json: async () => (typeof body === 'string' ? JSON.parse(body) : body),
    text: async () => (typeof body === 'string' ? body : JSON.stringify(body)),
  };
}

// A web-mode transport over stand-ins; `answers` is what fetch returns.
function webTransport({ answer = reply(200, { ok: true }), protocol = 'http:' } = {}) {
  FakeSocket.made = [];
  const timers = fakeTimers();
  const requests = [];
  const opened = [];
  const errors = [];
  const window = {
    location: { protocol, host: '127.0.0.1:8123' },
    open: (...a) => opened.push(a),
  };
  const env = {
    window,
    fetch: async (url, init) => {
      requests.push({ url, init });
      if (answer instanceof Error) throw answer;
      return answer;
    },
    WebSocket: FakeSocket,
    setTimeout: timers.setTimeout,
    console: { error: (...a) => errors.push(a) },
  };
  const transport = createTransport(env);
  return { transport, window, timers, requests, opened, errors, env };
}

describe('web commands', () => {
  test('a command is one POST of its name and its arguments as written', async () => {
    const { transport, requests } = webTransport({ answer: reply(200, { ok: true, value: 7 }) });
    assert.equal(await transport.invoke('ax25_send_ui', { connId: 2, destSsid: 0, dest: 'CQ' }), 7);
    assert.equal(await transport.invoke('load_settings'), 7);
    assert.equal(requests.length, 2);
    assert.equal(requests[0].url, '/api/invoke');
    assert.equal(requests[0].init.method, 'POST');
    assert.equal(requests[0].init.headers['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(requests[0].init.body), { cmd: 'ax25_send_ui', args: { connId: 2, destSsid: 0, dest: 'CQ' } });
    assert.deepEqual(JSON.parse(requests[1].init.body), { cmd: 'load_settings', args: {} });
  });

  test('open_log_dir opens the log index in a new tab and sends nothing', async () => {
    const { transport, requests, opened } = webTransport();
    assert.equal(await transport.invoke('open_log_dir'), null);
    assert.deepEqual(opened, [['/api/logs', '_blank']]);
    assert.equal(requests.length, 0);
  });

  const outcomes = [
    { name: 'a 413 reply', answer: reply(413, 'x'), rejects: 'Server error 413' },
    { name: 'a 500 reply', answer: reply(500, { ok: true }), rejects: 'Server error 500' },
    { name: 'a 199 reply', answer: reply(199, { ok: true }), rejects: 'Server error 199' },
    { name: 'a failed command', answer: reply(200, { ok: false, error: 'Connection not found' }), rejects: 'Connection not found' },
    { name: 'success without value', answer: reply(200, { ok: true }), resolves: null },
    { name: 'success with null', answer: reply(200, { ok: true, value: null }), resolves: null },
    { name: 'success with false', answer: reply(200, { ok: true, value: false }), resolves: false },
    { name: 'success with 0', answer: reply(200, { ok: true, value: 0 }), resolves: 0 },
    { name: 'success with an object', answer: reply(200, { ok: true, value: { a: [1] } }), resolves: { a: [1] } },
    { name: 'a 204 reply', answer: reply(204, { ok: true, value: 1 }), resolves: 1 },
  ];
  for (const c of outcomes) {
    test(`${c.name}`, async () => {
      const { transport } = webTransport({ answer: c.answer });
      const result = transport.invoke('web_info', {});
      if ('rejects' in c) {
        // the rejection value is the plain text itself, not an Error
        await assert.rejects(result, (value) => value === c.rejects);
      } else {
        assert.deepEqual(await result, c.resolves);
      }
    });
  }

  test('an unreadable reply or a failed request rejects with the underlying error', async () => {
    const { transport } = webTransport({ answer: reply(200, 'not json') });
    await assert.rejects(transport.invoke('web_info'), SyntaxError);
    const down = new TypeError('Failed to fetch');
    const { transport: t2 } = webTransport({ answer: down });
    await assert.rejects(t2.invoke('web_info'), (e) => e === down);
  });
});

describe('a refused page', () => {
  const sentence = 'Request refused: the Host header does not name this station. Open the client at http://192.168.1.20:8080/; ...';

  test('the first 403 is announced once with the station sentence; the command still rejects with the status', async () => {
    const { transport } = webTransport({ answer: reply(403, sentence + '\n') });
    const early = [];
    transport.onRefused((text) => early.push(text));
    await assert.rejects(transport.invoke('load_settings'), (value) => value === 'Server error 403');
    await assert.rejects(transport.invoke('load_history'), (value) => value === 'Server error 403');
    assert.deepEqual(early, [sentence]);
    // A watcher that comes later hears of it at once.
    const late = [];
    transport.onRefused((text) => late.push(text));
    assert.deepEqual(late, [sentence]);
  });

  const quiet = [
    { name: 'a 200 reply', answer: reply(200, { ok: true }) },
    { name: 'a failed command', answer: reply(200, { ok: false, error: 'Connection not found' }) },
    { name: 'a 503 reply', answer: reply(503, 'The station is busy') },
    { name: 'a failed request', answer: new TypeError('Failed to fetch') },
  ];
  for (const c of quiet) {
    test(`${c.name} announces nothing`, async () => {
      const { transport } = webTransport({ answer: c.answer });
      const heard = [];
      transport.onRefused((text) => heard.push(text));
      await transport.invoke('web_info').catch(() => {});
      assert.deepEqual(heard, []);
    });
  }

  test('a refusal whose text cannot be read is announced by its status', async () => {
    const answer = { status: 403, text: async () => { throw new TypeError('network error'); } };
    const { transport } = webTransport({ answer });
    const heard = [];
    transport.onRefused((text) => heard.push(text));
    await assert.rejects(transport.invoke('web_info'), (value) => value === 'Server error 403');
    assert.deepEqual(heard, ['Server error 403']);
  });
});

describe('event stream', () => {
  test('opens ws:// or wss:// on the page host', () => {
    webTransport();
    assert.equal(FakeSocket.last().url, 'ws://127.0.0.1:8123/ws');
    webTransport({ protocol: 'https:' });
    assert.equal(FakeSocket.last().url, 'wss://127.0.0.1:8123/ws');
  });

  test('reconnects after 500, 1000, 2000, 4000, then every 5000 ms, and from 500 again once open', () => {
    const { timers } = webTransport();
    const schedule = [500, 1000, 2000, 4000, 5000, 5000, 5000];
    for (const delay of schedule) {
      const before = FakeSocket.made.length;
      FakeSocket.last().close();
      timers.advance(delay - 1);
      assert.equal(FakeSocket.made.length, before, `no new socket before ${delay} ms`);
      timers.advance(1);
      assert.equal(FakeSocket.made.length, before + 1, `a new socket after ${delay} ms`);
    }
    FakeSocket.last().open();
    FakeSocket.last().close();
    assert.deepEqual(timers.delays(), [...schedule, 500]);
  });

  test('an error closes the socket, which schedules the reconnect; a socket that cannot be made is retried', () => {
    const { timers } = webTransport();
    FakeSocket.last().onerror({});
    assert.equal(FakeSocket.last().closed, true);
    assert.deepEqual(timers.delays(), [500]);
    FakeSocket.failNext = true;
    timers.advance(500); // the constructor throws
    assert.deepEqual(timers.delays(), [500, 1000]);
    timers.advance(1000);
    assert.equal(FakeSocket.made.length, 2);
    assert.equal(FakeSocket.last().closed, false);
  });

  test('the first snapshot is replayed once, in order, before its web-snapshot; later ones are not', async () => {
    const { transport } = webTransport();
    const seen = [];
    for (const name of ['system-message', 'unproto-frame', 'web-snapshot']) {
      await transport.listen(name, ({ event, payload }) => seen.push([event, payload]));
    }
    const first = {
      type: 'snapshot',
      version: '0.11.38',
      events: [
        { event: 'unproto-frame', payload: { n: 1 } },
        { event: 'system-message', payload: { text: 'hi' } },
        { event: 'nobody-listens', payload: {} },
      ],
    };
    FakeSocket.last().send(first);
    FakeSocket.last().send({ event: 'unproto-frame', payload: { n: 2 } });
    FakeSocket.last().close();
    const second = { type: 'snapshot', events: [{ event: 'unproto-frame', payload: { n: 1 } }] };
    FakeSocket.last().send(second); // the same socket object stands in for the next one
    assert.deepEqual(seen, [
      ['unproto-frame', { n: 1 }],
      ['system-message', { text: 'hi' }],
      ['web-snapshot', first],
      ['unproto-frame', { n: 2 }],
      ['web-snapshot', second],
    ]);
  });

  test('a first snapshot without events replays nothing and still raises web-snapshot', async () => {
    for (const snapshot of [{ type: 'snapshot' }, { type: 'snapshot', events: [] }, { type: 'snapshot', events: 'x' }]) {
      const { transport } = webTransport();
      const seen = [];
      await transport.listen('web-snapshot', ({ payload }) => seen.push(payload));
      await transport.listen('unproto-frame', () => seen.push('frame'));
      FakeSocket.last().send(snapshot);
      assert.deepEqual(seen, [snapshot]);
    }
  });

  test('messages that are not JSON or carry no event are ignored', async () => {
    const { transport } = webTransport();
    const seen = [];
    await transport.listen('system-message', ({ payload }) => seen.push(payload));
    for (const text of ['{not json', 'null', '42', '"system-message"', '{"payload":{"text":"x"}}']) {
      FakeSocket.last().send(text);
    }
    FakeSocket.last().send({ event: 'system-message', payload: { text: 'ok' } });
    assert.deepEqual(seen, [{ text: 'ok' }]);
  });

  test('a listener that throws is reported and the others still run', async () => {
    const { transport, errors } = webTransport();
    const seen = [];
    await transport.listen('chat-bell', () => seen.push('a'));
    await transport.listen('chat-bell', () => {
      throw new Error('boom');
    });
    await transport.listen('chat-bell', () => seen.push('c'));
    FakeSocket.last().send({ event: 'chat-bell', payload: {} });
    assert.deepEqual(seen, ['a', 'c']);
    assert.equal(errors.length, 1);
    assert.equal(errors[0][0], 'listener failed for chat-bell');
  });

  test('unsubscribing stops delivery; a listener added during a dispatch waits for the next one', async () => {
    const { transport } = webTransport();
    const seen = [];
    const stop = await transport.listen('session-sent', () => {
      seen.push('first');
      transport.listen('session-sent', () => seen.push('late'));
    });
    FakeSocket.last().send({ event: 'session-sent', payload: {} });
    stop();
    FakeSocket.last().send({ event: 'session-sent', payload: {} });
    assert.deepEqual(seen, ['first', 'late']);
  });
});

describe('look-alike IPC object in web mode', () => {
  test('is installed with callback ids from 1 and subscribes through the registry', async () => {
    const { window, requests } = webTransport({ answer: reply(200, { ok: true, value: 'v' }) });
    const ipc = window.__VYR_IPC__;
    assert.equal(typeof window.__VYR_IPC_EVENTS__.unregisterListener, 'function');
    assert.equal(ipc.metadata.currentWindow.label, 'main');
    const seen = [];
    const a = ipc.transformCallback((m) => seen.push(['a', m]));
    const b = ipc.transformCallback((m) => seen.push(['b', m]));
    assert.deepEqual([a, b], [1, 2]);
    assert.equal(await ipc.invoke(LISTEN_CMD, { event: 'ui-sent', target: { kind: 'Any' }, handler: a }), a);
    assert.equal(await ipc.invoke(LISTEN_CMD, { event: 'ui-sent', handler: 99 }), 99); // never registered
    FakeSocket.last().send({ event: 'ui-sent', payload: { dest: 'CQ' } });
    assert.deepEqual(seen, [['a', { event: 'ui-sent', payload: { dest: 'CQ' } }]]);
    assert.equal(await ipc.invoke(UNLISTEN_CMD, { event: 'ui-sent', handler: a }), null);
    assert.equal(await ipc.invoke(UNLISTEN_CMD, { event: 'ui-sent', handler: 42 }), null);
    FakeSocket.last().send({ event: 'ui-sent', payload: { dest: 'CQ' } });
    assert.equal(seen.length, 1);
    assert.equal(requests.length, 0);
    assert.equal(await ipc.invoke('load_history', { kind: 'via' }), 'v');
    assert.deepEqual(JSON.parse(requests[0].init.body), { cmd: 'load_history', args: { kind: 'via' } });
  });
});

describe('desktop path', () => {
  test('an IPC object already present is used as it is, and no stream is opened', async () => {
    FakeSocket.made = [];
    const calls = [];
    const callbacks = [];
    const ipc = {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        return cmd === LISTEN_CMD ? args.handler : 'answer';
      },
      transformCallback: (fn) => callbacks.push(fn),
    };
    const unregistered = [];
    const window = { __VYR_IPC__: ipc, __VYR_IPC_EVENTS__: { unregisterListener: (...a) => unregistered.push(a) } };
    const t = createTransport({ window, fetch: () => assert.fail('no HTTP on the desktop'), WebSocket: FakeSocket, setTimeout() {} });
    assert.equal(t.isWeb, false);
    assert.equal(window.__VYR_IPC__, ipc);
    assert.equal(FakeSocket.made.length, 0);
    assert.equal(await t.invoke('kiss_connect', { host: 'h', port: 8001 }), 'answer');
    const handler = () => {};
    const stop = await t.listen('tnc-disconnected', handler);
    assert.equal(callbacks[0], handler);
    assert.deepEqual(calls, [
      ['kiss_connect', { host: 'h', port: 8001 }],
      [LISTEN_CMD, { event: 'tnc-disconnected', target: { kind: 'Any' }, handler: 1 }],
    ]);
    await stop();
    assert.deepEqual(unregistered, [['tnc-disconnected', 1]]);
    assert.deepEqual(calls[2], [UNLISTEN_CMD, { event: 'tnc-disconnected', handler: 1 }]);
  });
});
