// A private accessibility bus, as a screen reader's session has it: a session bus of its own
// with at-spi2-core's bus launcher on it, started with accessibility and the screen reader on
// (what Orca sets), the tree that assistive technology reads from it (atspi_tree.py, through
// Debian's python3-pyatspi) and the events it hears there (atspi_events.py).
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { tempDir, waitFor } from './app.mjs';
// Debian's own interpreter (PYTHON) has pyatspi, whatever python3 comes first on the PATH.
import { PYTHON, skipWithout, startProcess } from './processes.mjs';

const LAUNCHER = '/usr/libexec/at-spi-bus-launcher';
const PYATSPI = '/usr/lib/python3/dist-packages/pyatspi/__init__.py';
const TREE = path.join(import.meta.dirname, 'atspi_tree.py');
const EVENTS = path.join(import.meta.dirname, 'atspi_events.py');

export const accessibilitySkip = skipWithout('dbus-daemon', 'dbus-send', LAUNCHER, PYTHON, PYATSPI);

// Nothing of it reaches the test's display or the user's folders: the launcher gets no DISPLAY
// (it would leave the bus's address on the X server's root window) and puts its bus in a folder
// of the test's own.
export async function accessibilityBus() {
  const dir = tempDir('tovrane-a11y-');
  const address = `unix:path=${path.join(dir, 'bus')}`;
  startProcess('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=${address}`]);
  await waitFor(() => fs.existsSync(path.join(dir, 'bus')), { what: 'the private session bus', timeout: 10000 });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: dir, GSETTINGS_BACKEND: 'memory' };
  delete env.DISPLAY;
  const launcher = startProcess(LAUNCHER, ['--launch-immediately', '--a11y=1', '--screen-reader=1'], { env });
  const run = (command, args, { timeout = 20000 } = {}) =>
    new Promise((resolve, reject) => {
      execFile(command, args, { env, timeout, maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
        if (error) reject(new Error(`${path.basename(command)}: ${error.message}${stderr ? `: ${stderr.slice(-400)}` : ''}`));
        else resolve(stdout);
      });
    });
  // Asked of the bus, not of the launcher: a call to the launcher's name before it owns it would
  // have the bus start a launcher of its own (D-Bus activation), one without accessibility on,
  // which ours would then leave the name to, and the program would see no screen reader.
  await waitFor(
    async () => {
      if (launcher.exitCode !== null || launcher.signalCode !== null) throw new Error('the bus launcher ended');
      const owner = await run('dbus-send', [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner',
        'string:org.a11y.Bus',
      ]);
      return owner.includes('boolean true');
    },
    { what: 'the accessibility bus launcher', timeout: 30000, interval: 200 },
  );
  await waitFor(
    () => run('dbus-send', ['--session', '--print-reply', '--dest=org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus.GetAddress']),
    { what: 'the accessibility bus', timeout: 20000, interval: 200 },
  );
  // What assistive technology reads now: { applications: [{ role, name, pid, children }], cut }.
  const tree = async () => JSON.parse(await run(PYTHON, [TREE], { timeout: 60000 }));
  // The first reader starts the registry that applications announce themselves to: started
  // before the program, so that a slow start of it on a busy machine cannot leave the program
  // unannounced.
  await waitFor(tree, { what: 'the accessibility registry', timeout: 60000, interval: 500 });
  // A listener for events of these kinds (as a screen reader registers them), once it listens:
  // `heard` holds what it heard so far, each { type, detail1, role, name, pid, window }.
  const listen = async (kinds) => {
    const child = startProcess(PYTHON, ['-u', EVENTS, ...kinds], { env });
    let said = '';
    child.stderr.on('data', (d) => (said += d));
    const heard = () =>
      child.output
        .split('\n')
        .filter((l) => l.startsWith('{'))
        .map((l) => JSON.parse(l))
        .filter((e) => e.type !== 'ready');
    await waitFor(
      () => {
        if (child.exitCode !== null) throw new Error(`the event listener ended: ${said.slice(-400)}`);
        return child.output.includes('"ready"');
      },
      { what: 'the event listener', timeout: 30000 },
    );
    return { heard, stop: () => child.stop() };
  };
  return { address, tree, listen };
}

// The window of that name in the tree of the process `pid` (or of any process `pid()` names
// when read: a page host started again has another), once it holds what `ready` asks.
export async function readWindow(bus, pid, name, ready, what) {
  let last = null;
  try {
    return await waitFor(
      async () => {
        const pids = [typeof pid === 'function' ? pid() : pid].flat();
        const tree = await bus.tree();
        const apps = tree.applications.filter((a) => pids.includes(a.pid));
        last = apps.length
          ? apps.flatMap((a) => a.children.map((w) => `${w.role} "${w.name}" (${[...nodes(w)].length} nodes)`))
          : tree.applications.map((a) => a.pid);
        const window = apps.flatMap((a) => a.children).find((w) => w.name === name && ready(w));
        return window ?? null;
      },
      { what, timeout: 90000, interval: 1000 },
    );
  } catch (e) {
    e.message += `; last read: ${JSON.stringify(last)}`;
    throw e;
  }
}

// The controls of a tree that are named, as a screen reader reads them.
export const namedControls = (tree) =>
  [...nodes(tree)].filter(({ node }) => CONTROL_ROLES.has(node.role) && node.name.trim() !== '').map(({ node }) => node);

// Every node of a tree, depth first, with the chain of nodes above it.
export function* nodes(node, above = []) {
  yield { node, above };
  for (const child of node.children ?? []) yield* nodes(child, [...above, node]);
}

// Roles of the controls a user operates.
export const CONTROL_ROLES = new Set([
  'push button',
  'toggle button',
  'check box',
  'radio button',
  'switch',
  'slider',
  'spin button',
  'combo box',
  'entry',
  'link',
  'page tab',
  'menu item',
]);
