// A fake AGWPE server: cuts the 36-byte-header frames each client sends and
// builds frames to send back. Independent of the station's own code.
import { FakeTcpServer } from './fake-tcp.mjs';

class AgwDeframer {
  constructor() {
    this.pending = Buffer.alloc(0);
  }

  feed(bytes) {
    this.pending = Buffer.concat([this.pending, bytes]);
    const out = [];
    while (this.pending.length >= 36) {
      const len = this.pending.readUInt32LE(28);
      if (this.pending.length < 36 + len) break;
      const h = this.pending;
      const call = (at) => {
        const field = h.subarray(at, at + 10);
        const end = field.indexOf(0);
        return field.subarray(0, end < 0 ? 10 : end).toString('latin1');
      };
      out.push({
        port: h[0], kind: String.fromCharCode(h[4]), pid: h[6], from: call(8), to: call(18),
        data: Buffer.from(h.subarray(36, 36 + len)),
      });
      this.pending = this.pending.subarray(36 + len);
    }
    return out;
  }
}

export function agwFrame(kind, from, to, data = '', pid = 0xf0) {
  const body = Buffer.from(data, 'latin1');
  const out = Buffer.alloc(36 + body.length);
  out[4] = kind.charCodeAt(0);
  out[6] = pid;
  out.write(from.slice(0, 10), 8, 'latin1');
  out.write(to.slice(0, 10), 18, 'latin1');
  out.writeUInt32LE(body.length, 28);
  body.copy(out, 36);
  return out;
}

export class FakeAgwServer extends FakeTcpServer {
  // answerAfterMs: when a registration is confirmed (null: never).
  constructor({ answerAfterMs = 0 } = {}) {
    super(() => new AgwDeframer());
    this.onFrame = (frame, socket) => {
      // A registration is answered with its callsign and a success byte.
      if (frame.kind !== 'X' || answerAfterMs === null) return;
      setTimeout(() => socket.write(agwFrame('X', frame.from, '', '\x01')), answerAfterMs);
    };
  }
}
