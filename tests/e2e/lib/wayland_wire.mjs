// A minimal Wayland client on the wire protocol, enough to list the globals and to use kwin's
// fake-input protocol; no program in Debian sends kwin input from outside.
//
// kwin offers fake input only to a client of its own user, so the harness runs this file as the
// session's user:
//   node wayland_wire.mjs globals SOCKET           prints { interface: version } as JSON
//   node wayland_wire.mjs kwin-fake-input SOCKET   then "key", "keys:CODE+CODE..." (evdev keys
//                                                  held together) or "move" on each line of its input,
//                                                  each answered "ok" (or "error: TEXT"); "ready"
//                                                  first, once it may type
import net from 'node:net';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';

class WireClient {
  constructor(socketPath) {
    this.socketPath = socketPath;
    this.nextId = 2;
    this.buffer = Buffer.alloc(0);
    this.handlers = new Map();
  }

  async open() {
    this.socket = net.createConnection(this.socketPath);
    await new Promise((resolve, reject) => {
      this.socket.once('connect', resolve);
      this.socket.once('error', reject);
    });
    this.socket.on('data', (d) => {
      this.buffer = Buffer.concat([this.buffer, d]);
      while (this.buffer.length >= 8) {
        const size = this.buffer.readUInt32LE(4) >>> 16;
        if (this.buffer.length < size) break;
        const id = this.buffer.readUInt32LE(0);
        const opcode = this.buffer.readUInt32LE(4) & 0xffff;
        const body = this.buffer.subarray(8, size);
        this.buffer = this.buffer.subarray(size);
        if (id === 1 && opcode === 0) this.error = `protocol error: ${readString(body, 8).value}`;
        this.handlers.get(id)?.(opcode, body);
      }
    });
    this.closed = new Promise((resolve) => this.socket.once('close', resolve));
  }

  send(id, opcode, args) {
    const parts = args.map((a) => {
      if (typeof a === 'string') {
        const text = Buffer.from(`${a}\0`);
        const b = Buffer.alloc(4 + Math.ceil(text.length / 4) * 4);
        b.writeUInt32LE(text.length, 0);
        text.copy(b, 4);
        return b;
      }
      const b = Buffer.alloc(4);
      if (a < 0) b.writeInt32LE(a, 0);
      else b.writeUInt32LE(a, 0);
      return b;
    });
    const body = Buffer.concat(parts);
    const header = Buffer.alloc(8);
    header.writeUInt32LE(id, 0);
    header.writeUInt32LE(((8 + body.length) << 16) | opcode, 4);
    this.socket.write(Buffer.concat([header, body]));
  }

  // Resolves once the compositor has handled everything sent before.
  async roundtrip() {
    const id = this.nextId++;
    const done = new Promise((resolve) => this.handlers.set(id, () => resolve()));
    this.send(1, 0, [id]);
    const closed = this.closed.then(() => {
      throw new Error(this.error ?? 'the compositor closed the connection');
    });
    await Promise.race([done, closed]);
    if (this.error) throw new Error(this.error);
  }

  // { interface: { name, version } } from the registry.
  async registry() {
    const globals = {};
    this.registryId = this.nextId++;
    this.handlers.set(this.registryId, (opcode, body) => {
      if (opcode !== 0) return;
      const name = body.readUInt32LE(0);
      const iface = readString(body, 4);
      globals[iface.value] = { name, version: body.readUInt32LE(iface.end) };
    });
    this.send(1, 1, [this.registryId]);
    await this.roundtrip();
    return globals;
  }

  bind(global, iface, version) {
    const id = this.nextId++;
    this.send(this.registryId, 0, [global.name, iface, version, id]);
    return id;
  }

  close() {
    this.socket.destroy();
  }
}

function readString(body, offset) {
  const length = body.readUInt32LE(offset);
  const value = body.toString('utf8', offset + 4, offset + 4 + Math.max(0, length - 1));
  return { value, end: offset + 4 + Math.ceil(length / 4) * 4 };
}

async function withClient(socketPath, fn) {
  const client = new WireClient(socketPath);
  await client.open();
  try {
    return await fn(client);
  } finally {
    client.close();
  }
}

export async function waylandGlobals(socketPath) {
  return withClient(socketPath, async (client) => {
    const globals = await client.registry();
    return Object.fromEntries(Object.entries(globals).map(([k, v]) => [k, v.version]));
  });
}

// kwin's fake input, bound once: key press and release (evdev KEY_A), keys held together
// ("keys:29+42+19": pressed in order, released in reverse) or a pointer move.
export async function kwinFakeInput(socketPath) {
  const client = new WireClient(socketPath);
  await client.open();
  const globals = await client.registry();
  const global = globals.org_kde_kwin_fake_input;
  if (!global) throw new Error('kwin offers no org_kde_kwin_fake_input');
  const version = Math.min(global.version, 4);
  const fake = client.bind(global, 'org_kde_kwin_fake_input', version);
  client.send(fake, 0, ['tovrane end-to-end tests', 'user input']);
  await client.roundtrip();
  return {
    async send(what) {
      if (what === 'key' || /^keys:\d+(\+\d+)*$/.test(what)) {
        if (version < 4) throw new Error(`kwin's fake input is version ${version}: no keys before 4`);
        const codes = what === 'key' ? [30] : what.slice(5).split('+').map(Number);
        for (const code of codes) client.send(fake, 10, [code, 1]);
        for (const code of [...codes].reverse()) client.send(fake, 10, [code, 0]);
      } else if (what === 'move') {
        // 24.8 fixed point: three pixels right, two down.
        client.send(fake, 1, [3 * 256, 2 * 256]);
      } else {
        throw new Error(`unknown input ${what}`);
      }
      await client.roundtrip();
    },
    close: () => client.close(),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const [command, socketPath] = process.argv.slice(2);
  if (command === 'globals' && socketPath) {
    console.log(JSON.stringify(await waylandGlobals(socketPath)));
  } else if (command === 'kwin-fake-input' && socketPath) {
    const input = await kwinFakeInput(socketPath);
    console.log('ready');
    for await (const line of createInterface({ input: process.stdin })) {
      try {
        await input.send(line.trim());
        console.log('ok');
      } catch (error) {
        console.log(`error: ${error.message}`);
      }
    }
    input.close();
  } else {
    console.error('usage: wayland_wire.mjs globals SOCKET | kwin-fake-input SOCKET');
    process.exit(2);
  }
}
