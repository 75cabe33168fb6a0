// The page's one way to the station. On the desktop the shell injects the IPC
// object before any script runs; in a browser served by web mode there is
// none, so commands go to POST /api/invoke and events come over the /ws
// stream, and a look-alike IPC object is installed here for the modules that
// call the IPC object directly. This module must be the first one evaluated.

export const IPC_NAME = '__VYR_IPC__';
export const IPC_EVENTS_NAME = '__VYR_IPC_EVENTS__';
export const LISTEN_CMD = 'event|listen';
export const UNLISTEN_CMD = 'event|unlisten';
export const RECONNECT_START_MS = 500;
export const RECONNECT_MAX_MS = 5000;

const METADATA = Object.freeze({
  currentWindow: Object.freeze({ label: 'main' }),
  currentWebview: Object.freeze({ label: 'main' }),
});

// Builds the transport over a host environment (the page's window, or a
// test's stand-in): { window, fetch, WebSocket, setTimeout, console }.
export function createTransport(env) {
  const win = env.window;
  const log = env.console ?? console;
  const shellIpc = win[IPC_NAME];
  const isWeb = !shellIpc;

  // The first refusal of the page's requests (403: the station does not
  // answer the name the page was opened under, or its origin), kept with
  // the server's sentence, which names the addresses that do work. The page
  // itself loads under any name, so without it nothing would say why every
  // command fails.
  const refusal = { text: null, watchers: [] };

  async function noteRefusal(res) {
    if (refusal.text !== null) return;
    let text = '';
    try {
      text = String(await res.text()).trim();
    } catch {
      // the status alone says it
    }
    if (refusal.text !== null) return;
    refusal.text = text || 'Server error ' + res.status;
    for (const fn of refusal.watchers.splice(0)) {
      try {
        fn(refusal.text);
      } catch (err) {
        log.error('refusal watcher failed', err);
      }
    }
  }

  // Calls `fn` once with that sentence: at once when a request was refused
  // already, else at the first refusal.
  function onRefused(fn) {
    if (refusal.text !== null) fn(refusal.text);
    else refusal.watchers.push(fn);
  }

  async function httpInvoke(cmd, args) {
    if (cmd === 'open_log_dir') {
      win.open('/api/logs', '_blank');
      return null;
    }
    const res = await env.fetch('/api/invoke', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ cmd, args: args ?? {} }),
    });
    if (res.status === 403) await noteRefusal(res);
    if (res.status < 200 || res.status > 299) throw 'Server error ' + res.status;
    const reply = await res.json();
    if (!reply.ok) throw reply.error;
    return reply.value === undefined ? null : reply.value;
  }

  if (!isWeb) {
    return {
      isWeb,
      httpInvoke,
      onRefused,
      invoke: (cmd, args) => shellIpc.invoke(cmd, args),
      listen: async (event, handler) => {
        const id = shellIpc.transformCallback(handler);
        await shellIpc.invoke(LISTEN_CMD, { event, target: { kind: 'Any' }, handler: id });
        return () => {
          win[IPC_EVENTS_NAME]?.unregisterListener?.(event, id);
          return shellIpc.invoke(UNLISTEN_CMD, { event, handler: id });
        };
      },
    };
  }

  // --- web mode ---
  const listeners = new Map(); // event name -> Set of functions

  function addListener(event, fn) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    return () => listeners.get(event)?.delete(fn);
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn({ event, payload });
      } catch (err) {
        log.error('listener failed for ' + event, err);
      }
    }
  }

  // The look-alike of the shell's IPC object.
  let nextCallbackId = 0;
  const callbacks = new Map(); // callback id -> function
  const unsubscribers = new Map(); // callback id -> unsubscribe of its listener
  win[IPC_NAME] = {
    metadata: METADATA,
    transformCallback(fn) {
      nextCallbackId += 1;
      callbacks.set(nextCallbackId, fn);
      return nextCallbackId;
    },
    async invoke(cmd, args) {
      if (cmd === LISTEN_CMD) {
        const id = args?.handler;
        const unsubscribe = addListener(args?.event, (message) => {
          const fn = callbacks.get(id);
          if (fn) fn(message);
        });
        unsubscribers.set(id, unsubscribe);
        return id;
      }
      if (cmd === UNLISTEN_CMD) {
        const id = args?.handler;
        const unsubscribe = unsubscribers.get(id);
        unsubscribers.delete(id);
        if (unsubscribe) unsubscribe();
        return null;
      }
      return httpInvoke(cmd, args);
    },
  };
  if (!win[IPC_EVENTS_NAME]) win[IPC_EVENTS_NAME] = { unregisterListener() {} };

  // --- the event stream ---
  const stream = { socket: null, firstSnapshot: true, reconnectDelay: RECONNECT_START_MS };

  function scheduleReconnect() {
    env.setTimeout(connect, stream.reconnectDelay);
    stream.reconnectDelay = Math.min(stream.reconnectDelay * 2, RECONNECT_MAX_MS);
  }

  function handleMessage(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object') return;
    if (message.type === 'snapshot') {
      if (stream.firstSnapshot) {
        stream.firstSnapshot = false;
        for (const item of Array.isArray(message.events) ? message.events : []) dispatch(item?.event, item?.payload);
      }
      dispatch('web-snapshot', message);
      return;
    }
    if ('event' in message) dispatch(message.event, message.payload);
  }

  function connect() {
    const loc = win.location;
    const url = (loc.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + loc.host + '/ws';
    let socket;
    try {
      socket = new env.WebSocket(url);
    } catch {
      stream.socket = null;
      scheduleReconnect();
      return;
    }
    stream.socket = socket;
    socket.onopen = () => {
      stream.reconnectDelay = RECONNECT_START_MS;
    };
    socket.onmessage = (ev) => handleMessage(ev.data);
    socket.onclose = () => {
      if (stream.socket === socket) stream.socket = null;
      scheduleReconnect();
    };
    socket.onerror = () => socket.close();
  }

  connect();

  return {
    isWeb,
    httpInvoke,
    onRefused,
    invoke: httpInvoke,
    listen: (event, handler) => Promise.resolve(addListener(event, handler)),
  };
}

const transport = createTransport({
  window: globalThis.window ?? globalThis,
  fetch: (...a) => globalThis.fetch(...a),
  WebSocket: globalThis.WebSocket,
  setTimeout: (...a) => globalThis.setTimeout(...a),
  console: globalThis.console,
});

export const isWeb = transport.isWeb;
export const invoke = transport.invoke;
export const listen = transport.listen;
export const httpInvoke = transport.httpInvoke;
export const onRefused = transport.onRefused;
