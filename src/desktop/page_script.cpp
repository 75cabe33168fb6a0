// The host object the shell gives the page before any of its scripts run.
// Events and subscriptions stay in the page: the shell only calls __emit,
// and "event|listen"/"event|unlisten" never leave the page.
#include "desktop/page_bridge.h"

namespace vyr::desktop {

// A subscription takes two steps: transformCallback files the function under a number, and listen
// adds that number to the event's set. If the first callback gets 1 and listens to "window-moved",
// __emit parses the payload text once and calls it with { event, id: 1, payload }. The walk goes
// over a copy of the set, so a callback may subscribe or unsubscribe during delivery, and one that
// throws is logged without stopping the rest. For a byte body send posts only a marker, not the
// bytes; the text answer becomes a resolved value or a rejection.
const char* const page_host_script_text = R"JS((() => {
  if (window.__VYR_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vyr;
  // Taken before any script of the page runs, so that nothing the page (or
  // a frame of its origin) puts in their place ever sees the key.
  const post = channel ? channel.postMessage.bind(channel) : null;
  const stringify = JSON.stringify;
  const key = '@VYR_PAGE_KEY@';
  const callbacks = new Map();
  const subscribers = new Map();
  let nextCallbackId = 1;

  function transformCallback(fn) {
    const id = nextCallbackId++;
    callbacks.set(id, fn);
    return id;
  }

  function listen(args) {
    const event = String(args.event);
    const handler = args.handler;
    if (!subscribers.has(event)) subscribers.set(event, new Set());
    subscribers.get(event).add(handler);
    return handler;
  }

  function unlisten(event, handler) {
    const set = subscribers.get(String(event));
    if (set) set.delete(handler);
  }

  function send(cmd, args) {
    if (!post) return Promise.reject('The window has no command channel');
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = bytes ? { cmd, bytes: true } : { cmd, args: args === undefined ? {} : args };
    return post(key + '\n' + stringify(message)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value === undefined ? null : reply.value;
      throw reply.error;
    });
  }

  function invoke(cmd, args) {
    try {
      if (cmd === 'event|listen') return Promise.resolve(listen(args || {}));
      if (cmd === 'event|unlisten') {
        unlisten((args || {}).event, (args || {}).handler);
        return Promise.resolve(null);
      }
      return send(String(cmd), args);
    } catch (e) {
      return Promise.reject(String(e));
    }
  }

  function __emit(name, payloadText) {
    const set = subscribers.get(name);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    for (const id of [...set]) {
      const fn = callbacks.get(id);
      if (!fn) continue;
      try {
        fn({ event: name, id, payload });
      } catch (e) {
        console.error('listener failed for ' + name, e);
      }
    }
  }

  Object.defineProperty(window, '__VYR_IPC__', {
    value: Object.freeze({
      invoke,
      transformCallback,
      metadata: Object.freeze({
        currentWindow: Object.freeze({ label: 'main' }),
        currentWebview: Object.freeze({ label: 'main' }),
      }),
      __emit,
    }),
    writable: false,
    configurable: false,
  });
  window.__VYR_IPC_EVENTS__ = {
    unregisterListener(event, id) { unlisten(event, id); },
  };
})();
)JS";

// Fills the key into a fresh copy of the script. The message handler must compare with the same
// key, or it refuses the page's station commands.
std::string page_host_script(std::string_view page_key) {
    std::string script = page_host_script_text;
    static constexpr std::string_view slot = "@VYR_PAGE_KEY@";
    // The key lands unescaped inside a single-quoted literal, so it must hold no quote, backslash
    // or line break; the hex digits of new_page_key meet this. The slot must stay in the text:
    // without it find gives npos and replace throws std::out_of_range.
    script.replace(script.find(slot), slot.size(), page_key);
    return script;
}

}  // namespace vyr::desktop
