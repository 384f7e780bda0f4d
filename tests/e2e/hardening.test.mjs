// The program under careless use and hostile pages: one instance per data folder, a clear end
// without a display, whole log lines on a full disk, pages that cannot leave or open windows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, makeHome, sleep, waitFor } from './lib/app.mjs';
import { skipWithout, startProcess } from './lib/processes.mjs';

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
    await app.evaluate(
      'settings',
      `window.__popups = []; for (let i = 0; i < 60; i++) window.__popups.push(window.open(i % 2 ? 'about:blank' : undefined)); true`,
    );
    // Each popup the page got a handle to ends: nothing of it is kept on the other side.
    await waitFor(() => app.evaluate('settings', 'window.__popups.every((w) => !w || w.closed)'), {
      what: 'every popup closed',
    });
    assert.equal((await pageTargets(app)).length, before, 'no page was kept for the popups');
    const refused = app.logLines().filter((l) => l.fields.message === 'Refused a window the page tried to open');
    assert.ok(refused.length >= 60, `${refused.length} refusals logged`);
    assert.equal(refused[0].fields.label, 'settings');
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
