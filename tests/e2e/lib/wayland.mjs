// Real Wayland sessions for end-to-end tests: mutter, kwin_wayland or sway, headless, each with
// Xwayland, two outputs where the compositor allows, a session bus of its own and Wayland-native
// input.
//
// Who runs what: sway refuses to run as root, and a session bus only lets in the user that started
// it, so when the tests run as root (as in CI) the compositor, its bus, its clients and the program
// under test all run as one unprivileged user (TOVRANE_E2E_USER, default `tovrane-e2e`, made by
// scripts/setup.sh). Running the program as root against the user's sockets does not work: the
// bus turns root away. The test itself stays root and reads what the program leaves in the home
// `session.makeHome()` gives (owned by that user). Run as another user, everything runs as that
// user.
//
// Use: `const session = await startCompositor('sway')` (or 'mutter', 'kwin'); then
// `session.launch({ home: session.makeHome() })` starts the program in it (the same object as
// app.mjs's launch gives), `session.env` holds DISPLAY (Xwayland), WAYLAND_DISPLAY,
// DBUS_SESSION_BUS_ADDRESS and the rest a client of the session needs, `session.spawn()` and
// `session.run()` start other clients as the session's user, `openTerminal()`, `typeKey()` and
// `movePointer()` give the compositor input that never passes through Xwayland, and `stop()` ends
// it all (call it in a `finally`).
//
// Every process started here carries the test's mark (processes.mjs), so it ends with the test
// whatever happens; `stop()` ends them politely first.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { exe, launch, makeHome, sleep, tempDir, waitFor } from './app.mjs';
import { missingPrograms, startProcess } from './processes.mjs';

const here = import.meta.dirname;

export const COMPOSITORS = ['mutter', 'kwin', 'sway'];

// The programs each session needs, each with its Debian package in scripts/programs.sh.
const NEEDS = {
  mutter: ['mutter', 'Xwayland', 'dbus-daemon', 'python3', 'foot', 'xdpyinfo'],
  kwin: ['kwin_wayland', 'Xwayland', 'dbus-daemon', 'foot', 'xdpyinfo', 'wtype'],
  sway: ['sway', 'swaymsg', 'Xwayland', 'dbus-daemon', 'foot', 'xdpyinfo', 'wtype'],
};
const DESKTOP = { mutter: 'GNOME', kwin: 'KDE', sway: 'sway' };

// The unprivileged user the sessions run as: { name, uid, gid, spawn } where `spawn` holds the
// options that make a child run as that user.
export function sessionUser() {
  if (process.getuid() !== 0) {
    const me = os.userInfo();
    return { name: me.username, uid: me.uid, gid: me.gid, spawn: {} };
  }
  const name = process.env.TOVRANE_E2E_USER || 'tovrane-e2e';
  let entry;
  try {
    entry = execFileSync('getent', ['passwd', name], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error(`the test user ${name} does not exist: run scripts/setup.sh, which makes it`);
  }
  const [, , uid, gid] = entry.split(':');
  // node drops the supplementary groups when it changes the user.
  return { name, uid: Number(uid), gid: Number(gid), spawn: { uid: Number(uid), gid: Number(gid) } };
}

function chownTree(target, user) {
  if (process.getuid() !== 0) return;
  fs.chownSync(target, user.uid, user.gid);
  if (!fs.statSync(target).isDirectory()) return;
  for (const entry of fs.readdirSync(target)) chownTree(path.join(target, entry), user);
}

// A folder of the session user's own, inside the test file's temporary folders.
function userDir(user, prefix, mode = 0o700) {
  const dir = tempDir(prefix);
  fs.chmodSync(dir, mode);
  chownTree(dir, user);
  return dir;
}

// kwin_wayland carries a file capability (cap_sys_resource). Where that capability is outside the
// bounding set (containers, CI sandboxes) the kernel refuses to start it at all, as root or not;
// a copy without the capability runs the same compositor. One copy serves the test file.
let kwinCopy = null;
function kwinBinary(user) {
  if (kwinCopy && fs.existsSync(kwinCopy)) return kwinCopy;
  const found = (process.env.PATH || '/usr/bin').split(':').map((d) => path.join(d, 'kwin_wayland')).find((f) => fs.existsSync(f));
  const dir = userDir(user, 'tovrane-kwin-', 0o755);
  kwinCopy = path.join(dir, 'kwin_wayland');
  // A plain copy does not carry the extended attribute that holds the capability.
  fs.copyFileSync(found, kwinCopy);
  fs.chmodSync(kwinCopy, 0o755);
  return kwinCopy;
}

// `file` where the session user may read and run it: the file itself, or a copy when the checkout
// lies where that user cannot go (a clone in root's home). One copy serves the test file.
const copies = new Map();
function reachable(file, user) {
  try {
    execFileSync('test', ['-r', file], { ...user.spawn, stdio: 'ignore' });
    return file;
  } catch {
    // Copied below.
  }
  if (copies.has(file) && fs.existsSync(copies.get(file))) return copies.get(file);
  const dir = userDir(user, 'tovrane-reach-', 0o755);
  const copy = path.join(dir, path.basename(file));
  fs.copyFileSync(file, copy);
  fs.chmodSync(copy, fs.statSync(file).mode & 0o755);
  copies.set(file, copy);
  return copy;
}

// The reason a session of this kind cannot start here, or null.
export function cannotStart(kind) {
  if (!NEEDS[kind]) return `unknown compositor ${kind}`;
  const missing = missingPrograms(...NEEDS[kind]);
  if (missing.length > 0) return `not installed: ${missing.join(', ')} (run scripts/setup.sh)`;
  try {
    sessionUser();
  } catch (error) {
    return error.message;
  }
  return null;
}

function tail(text, lines = 30) {
  return text.split('\n').slice(-lines).join('\n');
}

// Starts a headless `kind` session (one of COMPOSITORS). Throws, naming the reason and the
// compositor's last output, when it cannot start: a test on a compositor that cannot run here
// fails, it never passes unseen.
// kwin's global shortcuts (its kglobalaccel service) are off unless `globalShortcuts` is set.
export async function startCompositor(kind, { timeout = 60000, globalShortcuts = false } = {}) {
  const reason = cannotStart(kind);
  if (reason) throw new Error(`cannot start a ${kind} session: ${reason}`);
  const user = sessionUser();
  const runtimeDir = userDir(user, 'tovrane-wl-');
  const home = path.join(runtimeDir, 'home');
  fs.mkdirSync(home, { mode: 0o700 });
  chownTree(home, user);
  const busAddress = `unix:path=${path.join(runtimeDir, 'bus')}`;
  const baseEnv = {
    PATH: process.env.PATH || '/usr/sbin:/usr/bin:/sbin:/bin',
    HOME: home,
    USER: user.name,
    LOGNAME: user.name,
    LANG: 'C.UTF-8',
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_SESSION_TYPE: 'wayland',
    XDG_CURRENT_DESKTOP: DESKTOP[kind],
    DBUS_SESSION_BUS_ADDRESS: busAddress,
  };
  const processes = [];
  const asUser = (command, args, options = {}) => {
    const child = startProcess(command, args, { ...user.spawn, ...options });
    child.log = '';
    child.stdout?.on('data', (d) => (child.log += d));
    child.stderr?.on('data', (d) => (child.log += d));
    processes.push(child);
    return child;
  };
  const stop = async () => {
    for (const child of processes.reverse()) await child.stop(3000);
    processes.length = 0;
  };

  try {
    const bus = asUser('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=${busAddress}`], { env: baseEnv });
    await waitFor(() => fs.existsSync(path.join(runtimeDir, 'bus')) || bus.exitCode !== null, { what: 'the session bus', timeout: 20000 });
    if (bus.exitCode !== null) throw new Error(`the session bus ended at once: ${tail(bus.log)}`);

    // The compositor starts this as its first client: it writes the environment the compositor
    // gives its clients (the Xwayland display, its authority file), so the harness learns what it
    // chose.
    const report = path.join(runtimeDir, 'report-session.sh');
    fs.writeFileSync(
      report,
      '#!/bin/sh\nenv > "$XDG_RUNTIME_DIR/session-env.tmp" && mv "$XDG_RUNTIME_DIR/session-env.tmp" "$XDG_RUNTIME_DIR/session-env"\n' +
        // mutter ends when the command it started ends.
        'exec sleep 2147483647\n',
      { mode: 0o755 },
    );
    chownTree(report, user);

    let compositor;
    if (kind === 'mutter') {
      compositor = asUser(
        'mutter',
        ['--headless', '--wayland', '--virtual-monitor', '1280x720', '--virtual-monitor', '1280x720', '--wayland-display', 'wayland-tovrane', '--', report],
        { env: baseEnv },
      );
    } else if (kind === 'kwin') {
      compositor = asUser(
        kwinBinary(user),
        ['--virtual', '--xwayland', '--output-count', '2', '--width', '1280', '--height', '720', '--socket', 'wayland-tovrane', '--no-lockscreen', ...(globalShortcuts ? [] : ['--no-global-shortcuts']), report],
        // The tests' input comes through kwin's fake-input protocol, which kwin otherwise offers
        // only to programs a desktop file vouches for.
        { env: { ...baseEnv, KWIN_WAYLAND_NO_PERMISSION_CHECKS: '1' } },
      );
    } else {
      const config = path.join(runtimeDir, 'sway.config');
      // Xwayland at once rather than on the first X client, and a plain keyboard.
      fs.writeFileSync(config, `xwayland force\nexec ${report}\n`);
      chownTree(config, user);
      compositor = asUser('sway', ['--config', config], {
        env: { ...baseEnv, WLR_BACKENDS: 'headless', WLR_HEADLESS_OUTPUTS: '2', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman' },
      });
    }

    const envFile = path.join(runtimeDir, 'session-env');
    await waitFor(() => fs.existsSync(envFile) || compositor.exitCode !== null || compositor.signalCode !== null, {
      what: `${kind} to start its first client`,
      timeout,
    }).catch((error) => {
      throw new Error(`${error.message}\n${kind} said:\n${tail(compositor.log)}`);
    });
    if (!fs.existsSync(envFile)) throw new Error(`${kind} ended while starting (status ${compositor.exitCode ?? compositor.signalCode}):\n${tail(compositor.log)}`);
    const reported = Object.fromEntries(
      fs
        .readFileSync(envFile, 'utf8')
        .split('\n')
        .filter((l) => l.includes('='))
        .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
    );
    if (!reported.WAYLAND_DISPLAY || !reported.DISPLAY) {
      throw new Error(`${kind} gave its clients no WAYLAND_DISPLAY or DISPLAY (Xwayland missing?):\n${tail(compositor.log)}`);
    }
    const env = {
      XDG_RUNTIME_DIR: runtimeDir,
      XDG_SESSION_TYPE: 'wayland',
      XDG_CURRENT_DESKTOP: DESKTOP[kind],
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      WAYLAND_DISPLAY: reported.WAYLAND_DISPLAY,
      DISPLAY: reported.DISPLAY,
      ...(reported.XAUTHORITY ? { XAUTHORITY: reported.XAUTHORITY } : {}),
      ...(reported.SWAYSOCK ? { SWAYSOCK: reported.SWAYSOCK } : {}),
    };
    const clientEnv = { ...baseEnv, ...env };
    const wireTool = reachable(path.join(here, 'wayland_wire.mjs'), user);

    // Runs a program in the session, as its user, and returns its standard output.
    const run = (command, args = [], { env: extra = {}, timeout: limit = 20000 } = {}) =>
      execFileSync(command, args, { ...user.spawn, env: { ...clientEnv, ...extra }, encoding: 'utf8', timeout: limit, stdio: ['ignore', 'pipe', 'pipe'] });

    await waitFor(
      () => {
        run('xdpyinfo', [], { timeout: 5000 });
        return true;
      },
      { what: `Xwayland on ${reported.DISPLAY}`, timeout: 30000, interval: 250 },
    );

    // The input helper of mutter or kwin: one process for the session, answering each input.
    let input = null;
    const session = {
      kind,
      user,
      runtimeDir,
      display: env.DISPLAY,
      waylandDisplay: env.WAYLAND_DISPLAY,
      busAddress,
      // What a program of the session needs in its environment (add it over a test's own).
      env,
      compositor,
      run,
      // Starts a program in the session as its user; it ends with the session.
      spawn(command, args = [], { env: extra = {}, ...options } = {}) {
        return asUser(command, args, { ...options, env: { ...clientEnv, ...extra } });
      },
      // A home for the program under test that the session user owns.
      makeHome(options) {
        return this.adoptHome(makeHome(options));
      },
      // Hands a home made otherwise (say, by app.mjs's settingsHome) to the session user.
      adoptHome(h) {
        chownTree(h.home, user);
        return h;
      },
      // The program under test in this session, as its user. `env` entries go over the session's.
      launch({ home, env: extra = {}, executable = exe, ...options } = {}) {
        return launch({
          ...options,
          executable: reachable(executable, user),
          home: home ?? this.makeHome(),
          env: { ...env, ...extra },
          spawnOptions: user.spawn,
        });
      },
      // A Wayland-native terminal (foot), the window the user types into; resolves once its
      // shell runs, which is after the window is made. Not on kwin: its virtual outputs have no
      // physical size, and foot 1.13 dies dividing by it (SIGFPE).
      async openTerminal() {
        if (kind === 'kwin') throw new Error('foot cannot run on kwin\'s virtual outputs (it dies of SIGFPE on their missing physical size)');
        const ready = path.join(runtimeDir, `terminal-${Date.now()}-${Math.random().toString(16).slice(2)}`);
        const term = this.spawn('foot', ['--', 'sh', '-c', `: > '${ready}'; exec cat > /dev/null`]);
        await waitFor(() => fs.existsSync(ready) || term.exitCode !== null, { what: 'the terminal to start', timeout: 30000 });
        if (!fs.existsSync(ready)) throw new Error(`foot ended at once: ${tail(term.log)}`);
        // The compositor focuses a new window once it has drawn its first frame.
        await sleep(300);
        return term;
      },
      // The globals the compositor offers a client of the session's user: { interface: version }.
      globals() {
        return JSON.parse(run(process.execPath, [wireTool, 'globals', path.join(runtimeDir, env.WAYLAND_DISPLAY)]));
      },
      // Keys typed one after another, `interval` ms apart, until `stop()`, as the compositor sees
      // them from a keyboard of its own (the letter a). One typing process for them all: sway
      // gives the keyboard back to its focused tiled window whenever a new virtual keyboard comes.
      typeSteadily(interval = 100) {
        if (kind === 'sway') {
          // Three minutes' worth, more than any test types.
          const typist = this.spawn('wtype', ['-d', String(interval), 'a'.repeat(Math.ceil(180000 / interval))]);
          return { stop: () => typist.stop(3000) };
        }
        let typing = true;
        // A helper that fails stops the typing; the keys that then never come show it.
        const done = (async () => {
          input ??= await startInputHelper(this, wireTool);
          while (typing) {
            await input.send(kind === 'mutter' ? 'key 30' : 'key');
            await sleep(interval);
          }
        })().catch((error) => error);
        return {
          // Resolves to the error that stopped the typing early, if one did.
          async stop() {
            typing = false;
            return done;
          },
        };
      },
      // One key press and release as the compositor sees it from a keyboard of its own (not
      // through Xwayland): mutter's remote-desktop session, kwin's fake-input protocol, or a
      // virtual keyboard (wtype) on sway.
      async typeKey() {
        if (kind === 'sway') {
          run('wtype', ['a']);
          return;
        }
        input ??= await startInputHelper(this, wireTool);
        await input.send(kind === 'mutter' ? 'key 30' : 'key');
      },
      // Keys held together (evdev codes, pressed in order and released in reverse), as the
      // compositor sees them from a keyboard of its own; kwin only.
      async pressChord(codes) {
        if (kind !== 'kwin') throw new Error('chords are sent on kwin only in this harness');
        input ??= await startInputHelper(this, wireTool);
        await input.send(`keys:${codes.join('+')}`);
      },
      // A small pointer move, as above; not on sway (wtype has no pointer).
      async movePointer() {
        if (kind === 'sway') throw new Error('no Wayland-native pointer input on sway in this harness (wtype types keys)');
        input ??= await startInputHelper(this, wireTool);
        await input.send(kind === 'mutter' ? 'move 3 2' : 'move');
      },
      stop,
    };
    return session;
  } catch (error) {
    await stop();
    throw error;
  }
}

// The window the user types into, writing every key it gets to a file: foot (Wayland) where it
// runs, an X11 terminal on kwin, where foot cannot (see openTerminal). Resolves once a key typed
// with the compositor's keyboard has reached it: { child, typed() }, typed() counting the keys
// so far.
export async function typingTerminal(session) {
  const file = path.join(session.runtimeDir, `typed-${Date.now()}`);
  fs.writeFileSync(file, '');
  fs.chownSync(file, session.user.uid, session.user.gid);
  const script = `stty raw -echo; exec cat > '${file}'`;
  const child =
    session.kind === 'kwin'
      ? session.spawn('xterm', ['-T', 'typing-here', '-e', 'sh', '-c', script])
      : session.spawn('foot', ['--title', 'typing-here', '--', 'sh', '-c', script]);
  const typed = () => fs.readFileSync(file, 'utf8').length;
  // The compositor gives a new window the keyboard once it has drawn it.
  await waitFor(
    async () => {
      const before = typed();
      await session.typeKey();
      await sleep(200);
      return typed() > before;
    },
    { what: 'the terminal taking keys', timeout: 30000, interval: 300 },
  );
  return { child, typed };
}

// The input helper as the session's user: mutter's remote-desktop session (mutter_input.py) or
// kwin's fake input (wayland_wire.mjs). Each holds its session or binding for as long as the
// session lives, so that an input costs no process start.
async function startInputHelper(session, wireTool) {
  const child =
    session.kind === 'mutter'
      ? session.spawn('python3', [reachable(path.join(here, 'mutter_input.py'), session.user)], { stdio: ['pipe', 'pipe', 'pipe'] })
      : session.spawn(process.execPath, [wireTool, 'kwin-fake-input', path.join(session.runtimeDir, session.waylandDisplay)], {
          stdio: ['pipe', 'pipe', 'pipe'],
        });
  const answers = [];
  let buffer = '';
  child.stdout.on('data', (d) => {
    buffer += d;
    let i;
    while ((i = buffer.indexOf('\n')) >= 0) {
      answers.push(buffer.slice(0, i));
      buffer = buffer.slice(i + 1);
    }
  });
  const next = async (what) => {
    await waitFor(() => answers.length > 0 || child.exitCode !== null, { what, timeout: 15000 });
    if (answers.length === 0) throw new Error(`${session.kind} input helper ended: ${tail(child.log)}`);
    return answers.shift();
  };
  const first = await next(`${session.kind}'s input`);
  if (first !== 'ready') throw new Error(`${session.kind} input helper: ${first}`);
  return {
    async send(command) {
      child.stdin.write(`${command}\n`);
      const answer = await next(`${session.kind} to take "${command}"`);
      if (answer !== 'ok') throw new Error(`${session.kind} input helper: ${answer}`);
    },
  };
}

