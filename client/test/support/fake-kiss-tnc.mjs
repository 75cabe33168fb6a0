// A fake KISS TNC on 127.0.0.1 for browser tests: it plays one remote
// station that answers connects and disconnects, acknowledges data, and can
// send any frame to the station program.
import net from 'node:net';

const FEND = 0xc0;
const FESC = 0xdb;

export function kissWrap(frame) {
  const out = [FEND, 0x00];
  for (const b of frame) {
    if (b === FEND) out.push(FESC, 0xdc);
    else if (b === FESC) out.push(FESC, 0xdd);
    else out.push(b);
  }
  out.push(FEND);
  return Buffer.from(out);
}

function encodeAddress(call, ssid, { last = false, bit7 = false } = {}) {
  const text = call.toUpperCase().padEnd(6, ' ').slice(0, 6);
  const out = [...text].map((ch) => ch.charCodeAt(0) << 1);
  out.push(0x60 | ((ssid & 0x0f) << 1) | (bit7 ? 0x80 : 0) | (last ? 1 : 0));
  return out;
}

function decodeAddress(bytes) {
  const call = String.fromCharCode(...bytes.slice(0, 6).map((b) => b >> 1)).trim();
  return { call, ssid: (bytes[6] >> 1) & 0x0f, last: (bytes[6] & 1) === 1 };
}

// An AX.25 frame from `from` to `to`; `command` sets the command bits.
export function ax25Frame({ to, toSsid = 0, from, fromSsid = 0, control, pid = null, info = '', command = true }) {
  const bytes = [
    ...encodeAddress(to, toSsid, { bit7: command }),
    ...encodeAddress(from, fromSsid, { last: true, bit7: !command }),
    control,
  ];
  if (pid !== null) bytes.push(pid);
  bytes.push(...Buffer.from(info, 'utf8'));
  return bytes;
}

export function parseAx25(frame) {
  if (frame.length < 15) return null;
  const to = decodeAddress(frame.slice(0, 7));
  const from = decodeAddress(frame.slice(7, 14));
  let at = 14;
  let last = from.last;
  while (!last && at + 7 <= frame.length) {
    last = decodeAddress(frame.slice(at, at + 7)).last;
    at += 7;
  }
  const control = frame[at];
  const isI = (control & 1) === 0;
  const isUi = (control & 0xef) === 0x03;
  const info = isI || isUi ? Buffer.from(frame.slice(at + 2)).toString('utf8') : '';
  return { to, from, control, info };
}

export class FakeKissTnc {
  // remote: the station this TNC answers for, e.g. { call: 'QQ0BBB', ssid: 0 }
  constructor(remote) {
    this.remote = remote;
    this.socket = null;
    this.received = []; // parsed frames from the station program
    this.vr = 0; // next N(S) expected from the station
    this.vs = 0; // next N(S) the remote sends
    this.server = net.createServer((socket) => this.#accept(socket));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    return this.server.address().port;
  }

  async stop() {
    this.socket?.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }

  #accept(socket) {
    this.socket = socket;
    let chunk = null;
    socket.on('data', (data) => {
      for (const b of data) {
        if (b === FEND) {
          if (chunk && chunk.length > 1 && chunk[0] === 0x00) this.#frame(unescape(chunk.slice(1)));
          chunk = [];
        } else if (chunk) {
          chunk.push(b);
        }
      }
    });
    socket.on('error', () => {});
  }

  #frame(bytes) {
    const f = parseAx25(bytes);
    if (!f) return;
    this.received.push(f);
    if (f.to.call !== this.remote.call || f.to.ssid !== this.remote.ssid) return;
    const reply = (control, extra = {}) => this.sendFrame({
      to: f.from.call, toSsid: f.from.ssid, from: this.remote.call, fromSsid: this.remote.ssid,
      control, command: false, ...extra,
    });
    const c = f.control;
    if ((c & 0xef) === 0x2f) { // SABM
      this.vr = 0;
      this.vs = 0;
      reply(0x73);
    } else if ((c & 0xef) === 0x43) { // DISC
      reply(0x73);
    } else if ((c & 1) === 0) { // I-frame: take it and acknowledge
      this.vr = (((c >> 1) & 7) + 1) % 8;
      reply(((this.vr << 5) | 0x01 | (c & 0x10)) & 0xff);
    }
  }

  sendFrame(fields) {
    this.socket?.write(kissWrap(ax25Frame(fields)));
  }

  // Connected-mode text from the remote to `to`.
  sendText(to, toSsid, text) {
    const control = ((this.vr << 5) | (this.vs << 1) | 0x10) & 0xff;
    this.vs = (this.vs + 1) % 8;
    this.sendFrame({ to, toSsid, from: this.remote.call, fromSsid: this.remote.ssid, control, pid: 0xf0, info: text });
  }

  sendUi(to, info) {
    this.sendFrame({ to, from: this.remote.call, fromSsid: this.remote.ssid, control: 0x03, pid: 0xf0, info });
  }
}

function unescape(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === FESC && i + 1 < bytes.length) {
      i += 1;
      out.push(bytes[i] === 0xdc ? FEND : bytes[i] === 0xdd ? FESC : bytes[i]);
    } else {
      out.push(bytes[i]);
    }
  }
  return out;
}
