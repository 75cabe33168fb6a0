// A loopback TCP server for the browser tests: records what each client sends,
// cut into frames by the deframer it is given, and sends bytes back.
import net from 'node:net';

export class FakeTcpServer {
  constructor(makeDeframer) {
    this.makeDeframer = makeDeframer;
    this.frames = [];
    this.sockets = [];
    this.waiters = [];
    this.server = net.createServer((socket) => this.#accept(socket));
  }

  async start() {
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    return this;
  }

  #accept(socket) {
    this.sockets.push(socket);
    const deframer = this.makeDeframer();
    socket.on('data', (chunk) => {
      for (const frame of deframer.feed(chunk)) {
        this.frames.push(frame);
        this.onFrame?.(frame, socket);
      }
      this.#wake();
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      this.sockets = this.sockets.filter((s) => s !== socket);
      this.#wake();
    });
    this.#wake();
  }

  #wake() {
    for (const w of [...this.waiters]) {
      const value = w.check();
      if (value) {
        this.waiters = this.waiters.filter((x) => x !== w);
        clearTimeout(w.timer);
        w.resolve(value);
      }
    }
  }

  // Resolves with the first truthy result of check(), re-run whenever
  // something arrives; rejects after timeoutMs.
  waitFor(check, timeoutMs = 5000, what = 'condition') {
    const now = check();
    if (now) return Promise.resolve(now);
    return new Promise((resolve, reject) => {
      const w = { check, resolve };
      w.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        reject(new Error(`fake TNC: timed out waiting for ${what}`));
      }, timeoutMs);
      this.waiters.push(w);
    });
  }

  waitForClient(timeoutMs) {
    return this.waitFor(() => this.sockets[0], timeoutMs, 'a client');
  }

  send(bytes) {
    for (const s of this.sockets) s.write(Buffer.from(bytes));
  }

  async stop() {
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
