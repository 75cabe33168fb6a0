// The text lines the page hands to the station's daily logs.

// A text that holds line breaks keeps its continuation lines indented by two
// blanks, so received text can never start a line that looks like one of ours.
export function indentContinuation(text) {
  return String(text).replace(/\r\n|\r|\n/g, '\n  ');
}

function str(value) {
  return value === undefined || value === null ? '' : String(value);
}

export const CAPTURED_EVENTS = [
  'unproto-frame', 'session-iframe', 'session-sent',
  'session-connecting', 'session-connected', 'session-disconnected',
];

function unprotoText(p) {
  const header = (p.sent ? 'TX ' : '') + str(p.radio_header);
  const dest = str(p.dest);
  const info = str(p.info);
  return (header ? header + ' ' : '') + str(p.source) + (dest ? ' to ' + dest : '') + ' '
    + (str(p.frame_type) || 'UI') + (info ? ' ' + info : '');
}

const SESSION_TEXT = {
  'session-iframe': (p) => 'RX: ' + str(p.text),
  'session-sent': (p) => 'TX: ' + str(p.text),
  'session-connecting': (p) => 'connecting to ' + str(p.remote),
  'session-connected': (p) => 'Connected to ' + str(p.remote),
  'session-disconnected': (p) => 'disconnected: ' + str(p.reason),
};

// The log kind and line for one captured event, or null for any other event.
export function captureLine(event, payload, ts) {
  const p = payload && typeof payload === 'object' ? payload : {};
  let kind;
  let text;
  if (event === 'unproto-frame') {
    kind = 'unproto';
    text = unprotoText(p);
  } else if (Object.hasOwn(SESSION_TEXT, event)) {
    kind = 'connected';
    text = SESSION_TEXT[event](p);
  } else {
    return null;
  }
  return { kind, line: indentContinuation(`[${ts}] ${text}`) };
}

// One board console line for the "admin" log; board replies carry message
// texts written by remote stations, so they are indented like captured text.
export function adminLine(ts, text) {
  return indentContinuation(`[${ts}] ${str(text)}`);
}

export function scriptErrorLine(message, line, column, stack) {
  const head = `JS ERROR: ${str(message)} at ${str(line)}:${str(column)}`;
  return stack ? `${head}\n${stack}` : head;
}

export function rejectionLine(reason) {
  return `JS UNHANDLED PROMISE: ${str(reason)}`;
}
