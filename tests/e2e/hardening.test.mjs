// The program under careless use and hostile pages: one instance per data folder, a clear end
// without a display, whole log lines on a full disk, pages that cannot leave or open windows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, makeHome, sleep, waitFor } from './lib/app.mjs';
import { skipWithout, startProcess } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';

const call = (name, args = {}) =>
  `window.__TOVRANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}).then(v => ({ ok: true, v }), e => ({ ok: false, e }))`;

async function exitedWithin(app, ms) {
  return Promise.race([app.exited, new Promise((_, rej) => setTimeout(() => rej(new Error('did not exit')), ms))]);
}

async function pageTargets(app) {
  return (await app.targets()).filter((t) => t.type === 'page');
}

// Waits until the settings page's bridge answers.
async function settingsReady(app) {
  await waitFor(async () => (await app.evaluate('settings', call('get_settings'), { timeout: 30000 })).ok, {
    timeout: 30000,
    what: 'the settings page',
  });
}

test('starts with another or no XDG_RUNTIME_DIR on one home leave the first instance alone', async () => {
  const home = makeHome();
  const runA = path.join(home.home, 'run-a');
  const runB = path.join(home.home, 'run-b');
  fs.mkdirSync(runA);
  fs.mkdirSync(runB);
  const first = await launch({ home, env: { XDG_RUNTIME_DIR: runA } });
  try {
    await settingsReady(first);
    for (const runtime of [runB, undefined]) {
      const second = await launch({ home, env: { XDG_RUNTIME_DIR: runtime } });
      try {
        const { code } = await exitedWithin(second, 20000);
        assert.equal(code, 0, `second start with XDG_RUNTIME_DIR=${runtime}`);
      } finally {
        await second.stop();
      }
    }
    assert.equal(first.child.exitCode, null, 'the first instance still runs');
    assert.equal((await first.evaluate('settings', call('get_settings'))).ok, true);
  } finally {
    await first.stop();
  }
});

test('a start without a usable display says so on standard error, logs it and exits with 101', async () => {
  const cases = [
    { env: { DISPLAY: undefined }, line: 'cannot open the display (DISPLAY is not set)' },
    { env: { DISPLAY: ':987' }, line: 'cannot open the display ":987" (' },
  ];
  for (const c of cases) {
    const app = await launch({ env: { QT_QPA_PLATFORM: undefined, ...c.env } });
    try {
      const { code, signal } = await exitedWithin(app, 30000);
      assert.deepEqual({ code, signal }, { code: 101, signal: null }, app.stderr);
      const lines = app.stderr.split('\n').filter((l) => l.startsWith('cannot open the display'));
      assert.equal(lines.length, 1, app.stderr);
      assert.ok(lines[0].startsWith(c.line), lines[0]);
      const logged = app.logLines().find((l) => l.fields.message === 'Cannot open the display');
      assert.ok(logged, 'the reason is in the log file');
      assert.equal(logged.level, 'ERROR');
    } finally {
      await app.stop();
    }
  }
});

// The toolkit ends the process with an abort on a fatal error (here: no platform plugin it can
// load), right after its message; the message must be out by then.
test('a fatal error of the toolkit is on standard error and in the log file before the program ends', async () => {
  // The abort's crash report goes to a proxy nobody serves, not to a crash-report stub that another
  // test file may have open at the built-in address.
  const proxy = 'http://127.0.0.1:1';
  // A display named on the command line is the toolkit's to open (the program checks only its own),
  // and there is none at this one.
  const app = await launch({
    args: ['-display', ':4095'],
    env: { HTTP_PROXY: proxy, http_proxy: proxy, HTTPS_PROXY: proxy, https_proxy: proxy, NO_PROXY: undefined, no_proxy: undefined },
  });
  try {
    const { code, signal } = await exitedWithin(app, 30000);
    assert.ok(signal !== null || code !== 0, `ended with ${code}`);
    const said = app.stderr.split('\n').find((l) => l.startsWith('fatal: Qt '));
    assert.match(said ?? '', /no Qt platform plugin could be initialized/, app.stderr);
    const logged = app.logLines().find((l) => l.fields.message === 'Qt reported a fatal error');
    assert.ok(logged, `the message is in the log file; standard error: ${app.stderr}`);
    assert.equal(logged.level, 'ERROR');
    assert.match(logged.fields.error, /no Qt platform plugin could be initialized/);
  } finally {
    await app.stop();
  }
});

test('an X server that goes away is logged as the reason before the program ends', { skip: skipWithout('Xvfb') }, async () => {
  // A display of its own, so that this test can take it away.
  let number = 150;
  while (fs.existsSync(`/tmp/.X11-unix/X${number}`) || fs.existsSync(`/tmp/.X${number}-lock`)) number++;
  const display = `:${number}`;
  const server = startProcess('Xvfb', [display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp']);
  try {
    await waitFor(() => fs.existsSync(`/tmp/.X11-unix/X${number}`), { what: 'the X server' });
    const app = await launch({ env: { DISPLAY: display } });
    try {
      await settingsReady(app);
      await server.stop(0);
      const { code } = await exitedWithin(app, 30000);
      assert.notEqual(code, 0, app.stderr);
      const logged = app.logLines().find((l) => l.fields.message === 'The display went away');
      assert.ok(logged, `the reason is in the log file; standard error: ${app.stderr}`);
      assert.equal(logged.level, 'ERROR');
      assert.equal(logged.fields.display, display);
      assert.ok(app.stderr.includes(`the display "${display}" went away`), app.stderr);
    } finally {
      await app.stop();
    }
  } finally {
    await server.stop();
  }
});

test('a log on a filesystem that fills up holds only whole JSON lines, also once space returns', async (t) => {
  const home = makeHome();
  fs.mkdirSync(home.logsDir, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tovrane-e2e', home.logsDir], { stdio: 'pipe' });
  } catch (e) {
    t.skip(`cannot mount a tmpfs here (needs root): ${String(e.stderr || e.message).trim()}`);
    return;
  }
  try {
    // All but one page of the filesystem is taken, so the log runs out of room within seconds.
    const filler = path.join(home.logsDir, 'filler');
    fs.writeFileSync(filler, Buffer.alloc(60 * 1024, 'x'));
    const app = await launch({ home, env: { TOVRANE_LOG: 'debug' } });
    try {
      await settingsReady(app);
      const consoleLines = () => app.stdout.split('\n').filter((l) => l.trim()).length;
      const logFile = () => fs.readdirSync(home.logsDir).find((f) => f.startsWith('app_tovrane_tovrane.log.'));
      await waitFor(() => fs.statfsSync(home.logsDir).bfree === 0 || consoleLines() > 200, {
        what: 'the log filesystem to fill up',
      });
      // Lines go on being made while the disk is full.
      for (let i = 0; i < 20; i++) await app.evaluate('settings', call('get_recent_breaks', { count: 'x' }));
      await sleep(1500);
      // Room again: later lines must not complete a cut one.
      fs.rmSync(filler);
      for (let i = 0; i < 20; i++) await app.evaluate('settings', call('get_settings'));
      await sleep(1500);
      await app.stop();
      const text = fs.readFileSync(path.join(home.logsDir, logFile()), 'utf8');
      assert.ok(text.endsWith('\n'), 'the file ends with a whole line');
      const lines = text.split('\n').slice(0, -1);
      for (const line of lines) assert.doesNotThrow(() => JSON.parse(line), line);
      assert.ok(lines.length < consoleLines(), `some lines were dropped (${lines.length} in the file)`);
    } finally {
      await app.stop();
    }
  } finally {
    execFileSync('umount', ['-l', home.logsDir]);
  }
});

test('a page cannot leave for about:blank or about:srcdoc', async () => {
  const app = await launch();
  try {
    await settingsReady(app);
    const before = (await pageTargets(app)).find((t) => t.url.includes('/settings'));
    assert.ok(before, 'the settings page');
    for (const address of ['about:blank', 'about:srcdoc']) {
      await app.evaluate('settings', `setTimeout(() => { location.href = ${JSON.stringify(address)}; }, 0); true`);
      await sleep(1500);
      await waitFor(async () => (await pageTargets(app)).some((t) => t.id === before.id && t.url === before.url), {
        what: `the settings page back at ${before.url} after ${address}`,
      });
      const answer = await waitFor(async () => {
        const r = await app.evaluate('settings', call('plugin:window|is_visible'));
        return r.ok ? r : null;
      }, { what: 'the settings page to answer again' });
      assert.deepEqual(answer, { ok: true, v: false });
      assert.ok(!(await pageTargets(app)).some((t) => t.url.startsWith('about:')), address);
    }
    const refused = app.logLines().filter(
      (l) => l.fields.message === 'Refused navigation away from the application' && l.fields.label === 'settings',
    );
    assert.deepEqual(refused.map((l) => l.fields.url), ['about:blank', 'about:srcdoc']);
  } finally {
    await app.stop();
  }
});

test('window.open from a page opens nothing and keeps nothing', async () => {
  const app = await launch();
  try {
    await settingsReady(app);
    await sleep(1000);
    const before = (await pageTargets(app)).length;
    // A script's popups are refused by the engine itself: the page gets no window at all.
    const handles = await app.evaluate(
      'settings',
      `(() => { const got = []; for (let i = 0; i < 60; i++) got.push(window.open(i % 2 ? 'about:blank' : undefined)); return got.filter(Boolean).length; })()`,
    );
    assert.equal(handles, 0, 'no popup handle was given to the page');
    // One the user asked for reaches the shell, which refuses anything but a web or mail address.
    await app.evaluate('settings', `window.__popups = [window.open('about:blank')]; true`, { userGesture: true });
    // Each popup the page got a handle to ends: nothing of it is kept on the other side.
    await waitFor(() => app.evaluate('settings', 'window.__popups.every((w) => !w || w.closed)'), {
      what: 'every popup closed',
    });
    assert.equal((await pageTargets(app)).length, before, 'no page was kept for the popups');
    const refused = await app.waitForLog((l) => l.fields.message === 'Refused a window the page tried to open');
    assert.equal(refused.fields.label, 'settings');
    assert.equal(refused.fields.user_initiated, true);
  } finally {
    await app.stop();
  }
});

test('a command argument the JSON reader cannot take is answered with the reader\'s reason', async () => {
  const app = await launch();
  try {
    await settingsReady(app);
    for (const count of ['\ud800', 'a\udc00', '\ud800x']) {
      const r = await app.evaluate('settings', call('get_recent_breaks', { count }));
      assert.equal(r.ok, false);
      assert.match(r.e, /^invalid args `count` for command `get_recent_breaks`: .+ at line 1 column \d+$/);
      assert.doesNotMatch(r.e, /missing required key/);
    }
  } finally {
    await app.stop();
  }
});

test('service calls with arguments of the wrong type are answered with an error and the program lives on', async () => {
  const app = await launch();
  try {
    await settingsReady(app);
    const cases = [
      ['plugin:dialog|open', { title: 5 }],
      ['plugin:dialog|open', { options: { multiple: 'yes', filters: [{ name: 1, extensions: [2] }] } }],
      ['plugin:notification|notify', { title: 'Break', body: 7 }],
      ['plugin:process|exit', { code: 'now' }],
      ['plugin:window-state|restore_state', { label: 3 }],
      ['plugin:window|is_visible', [1, 2]],
      ['plugin:window|is_visible', 'text'],
    ];
    for (const [name, args] of cases) {
      const r = await app.evaluate('settings', call(name, args));
      assert.equal(r.ok, false, `${name} ${JSON.stringify(args)}`);
      assert.equal(typeof r.e, 'string');
    }
    const bytes = await app.evaluate(
      'settings',
      `window.__TOVRANE__.invoke('plugin:fs|read_file', new Uint8Array([1, 2])).then(v => ({ ok: true, v }), e => ({ ok: false, e }))`,
    );
    assert.deepEqual(bytes, { ok: false, e: 'invalid args for plugin:fs|read_file: the call used a bytes payload' });
    assert.equal(app.child.exitCode, null, 'the program still runs');
    assert.equal((await app.evaluate('settings', call('get_settings'))).ok, true);
  } finally {
    await app.stop();
  }
});

test('hundreds of window.open calls from a script leave the bridge answering at once', { timeout: 120000 }, async () => {
  const app = await launch();
  try {
    await settingsReady(app);
    const opened = await app.evaluate(
      'settings',
      `(() => { let got = 0; for (let i = 0; i < 300; i++) if (window.open('')) got++; return got; })()`,
    );
    assert.equal(opened, 0, 'no popup was made');
    const started = performance.now();
    assert.equal((await app.evaluate('settings', call('get_settings'))).ok, true);
    assert.ok(performance.now() - started < 5000, `the next answer took ${performance.now() - started} ms`);
  } finally {
    await app.stop();
  }
});

test('a file read as bytes past what a page may read is refused, a small one comes back as numbers', async () => {
  const app = await launch();
  try {
    await settingsReady(app);
    const big = path.join(app.home.dataDir, 'big.bin');
    const small = path.join(app.home.dataDir, 'small.bin');
    fs.writeFileSync(big, Buffer.alloc(15 * 1024 * 1024, 1));
    fs.writeFileSync(small, Buffer.from([0, 200, 255]));
    const started = performance.now();
    const refused = await app.evaluate('settings', call('plugin:fs|read_file', { path: big }));
    assert.deepEqual(refused, { ok: false, e: `cannot read ${big}: larger than the ${1024 * 1024} bytes a page may read` });
    assert.ok(performance.now() - started < 3000, `the refusal took ${performance.now() - started} ms`);
    assert.deepEqual(await app.evaluate('settings', call('plugin:fs|read_file', { path: small })), { ok: true, v: [0, 200, 255] });
  } finally {
    await app.stop();
  }
});

test('a right click offers no browser navigation anywhere; a text field keeps its edit menu', { skip: skipWithout('xdotool') }, async () => {
  const { xdotool, visibleWindows, geometry } = xdo();
  // Every window of the program the X server shows, its popup menus included.
  const shown = () => xdotool('search', '--onlyvisible', '--classname', '.').split('\n').filter(Boolean);
  const app = await launch();
  try {
    await settingsReady(app);
    assert.equal((await app.evaluate('settings', call('show_settings_window'))).ok, true);
    const id = await waitFor(() => visibleWindows('Tovrane Settings')[0], { what: 'the settings window' });
    await sleep(1000);
    // A history entry of the page's own, which a "Back" item would go back from.
    await app.evaluate(
      'settings',
      `(() => { history.pushState({}, '', location.href); const f = document.createElement('input'); f.id = 'probe';
       f.value = 'some text'; f.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:30px;z-index:99999';
       document.body.appendChild(f); return true; })()`,
    );
    const g = geometry(id);
    const before = shown();
    const rightClick = async (x, y) => {
      xdotool('mousemove', String(g.x + x), String(g.y + y));
      await sleep(300);
      xdotool('click', '3');
      await sleep(1500);
    };
    const popups = () => shown().filter((w) => !before.includes(w));
    const dismiss = async () => {
      xdotool('key', 'Escape');
      await waitFor(() => popups().length === 0, { what: 'the menu closed', timeout: 5000 });
    };

    // The page itself, away from any field: no menu at all, so nothing to navigate with.
    await rightClick(700, 600);
    assert.deepEqual(popups(), [], 'no menu on the page');
    const url = await app.evaluate('settings', 'location.href');
    if (popups().length) await dismiss();

    // A text field: a menu with the edit commands; cut takes the selected text out.
    await app.evaluate('settings', `(() => { const f = document.getElementById('probe'); f.focus(); f.select(); return true; })()`);
    await rightClick(400, 315);
    assert.equal(popups().length, 1, 'the text field has its menu');
    // The first item is Cut.
    xdotool('key', 'Down', 'Return');
    await waitFor(async () => (await app.evaluate('settings', `document.getElementById('probe').value`)) === '', {
      what: 'the text cut',
      timeout: 5000,
    });
    assert.equal(await app.evaluate('settings', 'location.href'), url);
    if (popups().length) await dismiss();
  } finally {
    await app.stop();
  }
});

// The processes whose environment names `home` as theirs: whatever a run with that home started.
function processesOfHome(home) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0');
      if (!env.includes(`HOME=${home.home}`)) continue;
      found.push(`${entry} ${fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1').split('\0').join(' ').trim()}`);
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

// With no session bus named in the environment, the bus library starts one for the display
// (dbus-launch and a dbus-daemon), which would live on after the program.
test('without a session bus nothing the program starts outlives it', async () => {
  const app = await launch({ env: { DBUS_SESSION_BUS_ADDRESS: undefined } });
  try {
    await settingsReady(app);
    await app.waitForLog((l) => l.fields.message === 'Timer will start after onboarding completes', { timeout: 30000 });
  } finally {
    await app.stop();
  }
  let left = [];
  try {
    await waitFor(() => (left = processesOfHome(app.home)).length === 0, { timeout: 20000, what: 'the program\'s processes to end' });
  } catch {
    assert.deepEqual(left, [], 'processes of the run that outlived it');
  }
});
