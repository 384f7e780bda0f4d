// Starts the real executable with a throw-away HOME and XDG folders, and reads what it leaves
// behind: files, JSON log lines and, through the DevTools protocol, its pages.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import CDP from 'chrome-remote-interface';
import { startProcess } from './processes.mjs';
import { xdo } from './xdo.mjs';

export const exe = process.env.TOVRANE_EXE || path.resolve(import.meta.dirname, '../../../build/tovrane');
export const APP_ID = 'app.tovrane.tovrane';

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// The loopback crash-report address built into the executable ({ port, project }), or null.
export function loopbackCrashAddress() {
  if (!fs.existsSync(exe)) return null;
  const match = /http:\/\/[0-9a-f]{32}@127\.0\.0\.1:(\d+)\/(\d+)/.exec(fs.readFileSync(exe).toString('latin1'));
  return match ? { port: Number(match[1]), project: match[2] } : null;
}

// A crash-report service on the built-in address: the envelope bodies it receives, as bytes.
export async function crashService(address) {
  const bodies = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (req.url === `/api/${address.project}/envelope/`) bodies.push(Buffer.concat(chunks));
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{}');
    });
  });
  await listenOnFixedPort(server, address.port);
  return { bodies, close: () => new Promise((resolve) => server.close(resolve)) };
}

// A stub on the built-in crash-report port: test files running side by side take turns at it.
export async function listenOnFixedPort(server, port, { timeout = 120000 } = {}) {
  const until = performance.now() + timeout;
  for (;;) {
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', reject);
          resolve();
        });
      });
      return;
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || performance.now() > until) throw error;
      await sleep(250);
    }
  }
}

// Deadlines run on the monotonic clock: a wall clock set forward mid-run (a virtual machine's
// time sync) would otherwise end every wait in flight at once.
export async function waitFor(fn, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const end = performance.now() + timeout;
  let last;
  while (performance.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

// Every temporary folder a test file makes goes when its process ends, whatever the outcome.
const madeDirs = new Set();
process.on('exit', () => {
  for (const dir of madeDirs) fs.rmSync(dir, { recursive: true, force: true });
});
export function tempDir(prefix = 'tovrane-e2e-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeDirs.add(dir);
  return dir;
}

// A home of its own for one run; `files` seeds the data directory (name -> text).
export function makeHome({ files = {} } = {}) {
  const home = tempDir();
  const dataDir = path.join(home, '.local/share', APP_ID);
  const configDir = path.join(home, '.config', APP_ID);
  fs.mkdirSync(dataDir, { recursive: true });
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dataDir, name), text);
  return { home, dataDir, configDir, logsDir: path.join(dataDir, 'logs') };
}

// The environment of a run whose every folder lies inside `home`.
export function homeEnv(home) {
  return {
    ...process.env,
    HOME: home.home,
    XDG_DATA_HOME: path.join(home.home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home.home, '.config'),
    XDG_RUNTIME_DIR: home.home,
  };
}

// Nobody touches the test's X server, so its idle clock keeps running from one test to the next and
// the program would see a user who left long ago. A pointer nudge before each start gives every run
// a user who was just there; tests of idle behaviour still get there after the usual wait.
function nudgePointer(display) {
  if (!display) return;
  try {
    execFileSync('xdotool', ['mousemove_relative', '--', '1', '0'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    execFileSync('xdotool', ['mousemove_relative', '--', '-1', '0'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  } catch {
    // Without xdotool the run only starts with an older idle clock.
  }
}

// A command from a page, answered by the back end. A page found by its address may still be on the
// blank document it is leaving, or not have its bridge yet: ask again until its own document answers.
export async function invoke(app, page, command, args = {}) {
  const answer = await waitFor(
    () =>
      app.evaluate(
        page,
        `window.__TOVRANE__ ? window.__TOVRANE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then((value) => ({ value })) : null`,
        { timeout: 30000 },
      ),
    { what: `${command} from ${page}`, timeout: 30000 },
  );
  return answer.value;
}

// Opens the settings window as the tray's menu does, once the settings page answers: the
// window's X id once it is on screen.
export async function showSettings(app) {
  const show = `window.__TOVRANE__.invoke('show_settings_window', {}).then(() => true, () => false)`;
  await waitFor(() => app.evaluate('settings', show, { timeout: 30000 }), { what: 'the settings window shown', timeout: 60000 });
  return waitFor(() => xdo().visibleWindows('Tovrane Settings')[0], { what: 'the settings window on screen' });
}

// `nudge: false` leaves the display alone before the start (the program is then its only client).
// `spawnOptions` go to the process start (say, the user to run as: see wayland.mjs).
export async function launch({ home, args = [], env = {}, executable = exe, nudge = true, spawnOptions = {} } = {}) {
  home = home || makeHome();
  if (nudge) nudgePointer(env.DISPLAY ?? process.env.DISPLAY);
  const port = await freePort();
  const fullEnv = {
    ...homeEnv(home),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    LANGUAGE: '',
    LC_ALL: '',
    LANG: 'C.UTF-8',
    ...env,
  };
  // A variable given as null is left out (say, the DevTools port, to run as a user does).
  for (const [k, v] of Object.entries(fullEnv)) if (v === null || v === undefined) delete fullEnv[k];
  const child = startProcess(executable, args, { ...spawnOptions, env: fullEnv });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const { exited } = child;
  return {
    child,
    home,
    port,
    exited,
    get stdout() {
      return child.output;
    },
    get stderr() {
      return stderr;
    },
    logLines() {
      if (!fs.existsSync(home.logsDir)) return [];
      return fs
        .readdirSync(home.logsDir)
        .filter((f) => f.startsWith('app_tovrane_tovrane.log.'))
        .sort()
        .flatMap((f) => fs.readFileSync(path.join(home.logsDir, f), 'utf8').split('\n'))
        .filter((l) => l.trim())
        .map((l) => JSON.parse(l));
    },
    async waitForLog(pred, opts) {
      try {
        return await waitFor(() => this.logLines().find(pred), { what: 'log line', ...opts });
      } catch (e) {
        // Say what the program was doing, or how it ended: a bare time-out hides a start that died.
        const ended = child.exitCode !== null || child.signalCode !== null ? `; it ended (${child.exitCode ?? child.signalCode})` : '';
        const last = this.logLines().at(-1)?.fields?.message;
        const said = stderr.trim().split('\n').slice(-3).join(' | ');
        e.message += `${ended}${last ? `; last logged: ${last}` : '; nothing logged'}${said ? `; stderr: ${said.slice(-400)}` : ''}`;
        throw e;
      }
    },
    // The DevTools port is served by the page host, which the program starts a moment after its
    // own start (and again after the host dies): wait for it to answer.
    async targets({ timeout = 30000 } = {}) {
      return waitFor(
        async () => {
          const res = await fetch(`http://127.0.0.1:${port}/json/list`);
          return res.json();
        },
        { what: `the DevTools port ${port}`, timeout, interval: 200 },
      );
    },
    // Evaluates an expression in the first page whose URL matches; `userGesture` runs it as if the
    // user had just clicked.
    async evaluate(urlPart, expression, opts) {
      const target = await waitFor(async () => (await this.targets()).find((t) => t.type === 'page' && t.url.includes(urlPart)), {
        what: `page ${urlPart}`,
        ...opts,
      });
      const client = await CDP({ host: '127.0.0.1', port, target });
      try {
        // A page that is found may still be loading: an expression that uses the bridge waits
        // (a while) for it, and then runs whether or not it came, so that its absence shows.
        if (expression.includes('window.__TOVRANE__.')) {
          const until = performance.now() + (opts?.timeout ?? 20000);
          for (;;) {
            const probe = await client.Runtime.evaluate({ expression: `typeof window.__TOVRANE__?.invoke === 'function'`, returnByValue: true });
            if (probe.result?.value === true || performance.now() > until) break;
            await sleep(100);
          }
        }
        const { result, exceptionDetails } = await client.Runtime.evaluate({
          expression,
          awaitPromise: true,
          returnByValue: true,
          userGesture: Boolean(opts?.userGesture),
        });
        if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || exceptionDetails.text);
        return result.value;
      } finally {
        await client.close();
      }
    },
    async stop() {
      await child.stop();
    },
  };
}

// A home whose settings file was written by this build on a first start, with `changes` applied,
// and whose first start left no log behind. In a Wayland `session` (wayland.mjs) the home is the
// session user's and the first start runs there.
export async function settingsHome(changes, files = {}, { session = null, timeout = 30000 } = {}) {
  const home = session ? session.makeHome({ files }) : makeHome({ files });
  const first = await (session ? session.launch({ home }) : launch({ home }));
  try {
    await first.waitForLog((l) => l.fields.message === 'Timer will start after onboarding completes', { timeout });
  } finally {
    await first.stop();
  }
  const file = path.join(home.dataDir, 'settings.json');
  const settings = JSON.parse(fs.readFileSync(file, 'utf8'));
  // Written in place: the file stays its owner's.
  fs.writeFileSync(file, JSON.stringify({ ...settings, ...changes }, null, 2));
  fs.rmSync(home.logsDir, { recursive: true, force: true });
  return home;
}

// The processes whose parent is `pid` now.
export function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(entry));
    } catch {
      // gone while we looked
    }
  }
  return out;
}

// A process's arguments; none once it is gone.
export function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  } catch {
    return [];
  }
}

// The program's page hosts running now.
export const pageHosts = (app) =>
  childrenOf(app.child.pid).filter((p) => commandLine(p).some((a) => a.startsWith('--page-host=')));
