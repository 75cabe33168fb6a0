// A fake KISS TNC: cuts the KISS stream into frames, decodes AX.25 address
// and control fields, and builds frames to send to the station. Written
// independently of the station's own code, so a layout fault shows here.
import { FakeTcpServer } from './fake-tcp.mjs';

const FEND = 0xc0;
const FESC = 0xdb;
const TFEND = 0xdc;
const TFESC = 0xdd;

class KissDeframer {
  constructor() {
    this.chunk = [];
    this.inFrame = false;
  }

  feed(bytes) {
    const out = [];
    for (const b of bytes) {
      if (b === FEND) {
        if (this.inFrame && this.chunk.length) out.push(unescape(this.chunk));
        this.chunk = [];
        this.inFrame = true;
      } else if (this.inFrame) {
        this.chunk.push(b);
      }
    }
    return out;
  }
}

function unescape(chunk) {
  const data = [];
  for (let i = 1; i < chunk.length; i += 1) {
    if (chunk[i] === FESC && i + 1 < chunk.length) {
      i += 1;
      data.push(chunk[i] === TFEND ? FEND : chunk[i] === TFESC ? FESC : chunk[i]);
    } else {
      data.push(chunk[i]);
    }
  }
  const frame = { command: chunk[0], data: Buffer.from(data) };
  if (chunk[0] === 0) Object.assign(frame, decodeAx25(frame.data));
  return frame;
}

export function kissWrap(ax25) {
  const out = [FEND, 0];
  for (const b of ax25) {
    if (b === FEND) out.push(FESC, TFEND);
    else if (b === FESC) out.push(FESC, TFESC);
    else out.push(b);
  }
  out.push(FEND);
  return Buffer.from(out);
}

function callText(bytes) {
  const call = String.fromCharCode(...bytes.slice(0, 6).map((b) => b >> 1)).trim();
  const ssid = (bytes[6] >> 1) & 0x0f;
  return ssid ? `${call}-${ssid}` : call;
}

// {dest, src, digis: [{call, repeated}], control, pid, info}
export function decodeAx25(data) {
  const fields = [];
  let i = 0;
  while (i + 7 <= data.length) {
    const field = [...data.subarray(i, i + 7)];
    fields.push(field);
    i += 7;
    if (field[6] & 1) break;
  }
  if (fields.length < 2) return { malformed: true };
  const control = data[i];
  const isI = (control & 1) === 0;
  const isUI = (control & 0xef) === 0x03;
  const hasPid = isI || isUI;
  return {
    dest: callText(fields[0]),
    src: callText(fields[1]),
    destC: Boolean(fields[0][6] & 0x80),
    digis: fields.slice(2).map((f) => ({ call: callText(f), repeated: Boolean(f[6] & 0x80) })),
    control,
    pid: hasPid ? data[i + 1] : null,
    info: data.subarray(hasPid ? i + 2 : i + 1).toString('latin1'),
  };
}

function addressField(call, { last, high }) {
  const [base, ssidText] = call.toUpperCase().split('-');
  const bytes = [];
  for (let k = 0; k < 6; k += 1) bytes.push((base.charCodeAt(k) || 0x20) << 1);
  bytes.push(0x60 | ((Number(ssidText) || 0) << 1) | (high ? 0x80 : 0) | (last ? 1 : 0));
  return bytes;
}

// Builds an AX.25 frame. digis: [{call, repeated}]; command: true for a
// command frame (destination C bit set), false for a response.
export function ax25Frame({ dest, src, digis = [], control, pid = null, info = '', command = true }) {
  const bytes = [
    ...addressField(dest, { last: false, high: command }),
    ...addressField(src, { last: digis.length === 0, high: !command }),
  ];
  digis.forEach((d, k) => bytes.push(...addressField(d.call, { last: k === digis.length - 1, high: d.repeated })));
  bytes.push(control);
  if (pid !== null) bytes.push(pid);
  return Buffer.concat([Buffer.from(bytes), Buffer.from(info, 'utf8')]);
}

// Control fields without the poll/final bit (0x10).
export const CONTROL = Object.freeze({ SABM: 0x2f, UA: 0x63, DISC: 0x43, DM: 0x0f, UI: 0x03 });
export const PF = 0x10;
export const rr = (nr, final = false) => 0x01 | (nr << 5) | (final ? 0x10 : 0);

export class FakeKissTnc extends FakeTcpServer {
  constructor() {
    super(() => new KissDeframer());
  }

  dataFrames() {
    return this.frames.filter((f) => f.command === 0);
  }

  sendFrame(fields) {
    this.send(kissWrap(ax25Frame(fields)));
  }

  // From now on plays the station `call` (see RemoteStation).
  answerAs(call) {
    return new RemoteStation(this, call);
  }

  // Waits for a data frame that matches and was not yet taken by an
  // earlier wait.
  waitForFrame(match, what, timeoutMs = 5000) {
    this.taken ??= new Set();
    return this.waitFor(() => this.dataFrames().find((f) => !this.taken.has(f) && match(f) && this.taken.add(f)),
      timeoutMs, what);
  }
}

// One remote station played by a FakeKissTnc: it answers a connect and a
// disconnect addressed to it with UA, acknowledges each I-frame with RR, and
// sends text of its own with the sequence numbers that follow the station's.
export class RemoteStation {
  constructor(tnc, call) {
    this.tnc = tnc;
    this.call = call;
    this.vr = 0; // next N(S) expected from the station
    this.vs = 0; // next N(S) this remote sends
    tnc.onFrame = (frame) => this.#answer(frame);
  }

  #answer(f) {
    if (f.command !== 0 || f.malformed || f.dest !== this.call) return;
    const reply = (control) => this.tnc.sendFrame({ dest: f.src, src: this.call, control, command: false });
    const c = f.control;
    if ((c & ~PF) === CONTROL.SABM) {
      this.vr = 0;
      this.vs = 0;
      reply(CONTROL.UA | PF);
    } else if ((c & ~PF) === CONTROL.DISC) {
      reply(CONTROL.UA | PF);
    } else if ((c & 1) === 0) {
      this.vr = (((c >> 1) & 7) + 1) % 8;
      reply(rr(this.vr, Boolean(c & PF)));
    }
  }

  // Connected-mode text to `to` (an I-frame with the poll bit).
  sendText(to, text) {
    const control = (this.vr << 5) | (this.vs << 1) | PF;
    this.vs = (this.vs + 1) % 8;
    this.tnc.sendFrame({ dest: to, src: this.call, control, pid: 0xf0, info: text });
  }

  sendUi(to, info) {
    this.tnc.sendFrame({ dest: to, src: this.call, control: CONTROL.UI, pid: 0xf0, info });
  }
}
