// The desktop shell end to end: the two roles, the hidden settings window, the page bridge's
// answers and the ordered exit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { APP_ID, exe, homeEnv, launch, tempDir, waitFor } from './lib/app.mjs';
import { startProcess } from './lib/processes.mjs';

// A home whose data folder does not exist yet.
function bareHome() {
  const home = tempDir('tovrane-e2e-bare-');
  const dataDir = path.join(home, '.local/share', APP_ID);
  return { home, dataDir, configDir: path.join(home, '.config', APP_ID), logsDir: path.join(dataDir, 'logs') };
}

function run(args, home) {
  return new Promise((resolve) => {
    const child = startProcess(exe, args, { env: homeEnv(home), stdio: 'ignore' });
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.exited.then((result) => {
      clearTimeout(timer);
      resolve(result);
    });
  });
}

const call = (name, args = {}) =>
  `window.__TOVRANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}).then(v => ({ ok: true, v }), e => ({ ok: false, e }))`;

test('the crash-reporter argument ends the process with 0 and leaves nothing behind', async () => {
  for (const args of [['--crash-reporter-server='], ['--minimized', '--crash-reporter-server=1234', 'more']]) {
    const home = bareHome();
    const { code } = await run(args, home);
    assert.equal(code, 0);
    assert.equal(fs.existsSync(home.dataDir), false, 'no data directory');
    assert.equal(fs.existsSync(home.logsDir), false, 'no log file');
  }
});

test('the 23-byte prefix or another letter case starts the application', async () => {
  for (const arg of ['--crash-reporter-server', '--CRASH-REPORTER-SERVER=x']) {
    const app = await launch({ home: bareHome(), args: [arg] });
    try {
      const labels = await app.evaluate('settings', `${call('plugin:window|get_all_windows')}`, { timeout: 30000 });
      assert.equal(labels.ok, true);
      assert.ok(labels.v.includes('settings'), labels.v.join(','));
    } finally {
      await app.stop();
    }
  }
});

test('one hidden settings window of the declared size whose page reaches the back end', async () => {
  const app = await launch();
  try {
    const facts = await app.evaluate(
      'settings',
      `(async () => ({
        size: [innerWidth, innerHeight],
        hidden: document.visibilityState,
        windows: (await ${call('plugin:window|get_all_windows')}).v,
        visible: (await ${call('plugin:window|is_visible')}).v,
        origin: location.origin,
      }))()`,
      { timeout: 30000 },
    );
    // A first start also opens the onboarding wizard; "settings" stays the one declared window.
    assert.deepEqual(facts.windows.filter((w) => w !== 'onboarding'), ['settings']);
    delete facts.windows;
    assert.deepEqual(facts, {
      size: [1100, 780],
      hidden: 'hidden',
      visible: false,
      origin: 'tovrane://app',
    });

    assert.deepEqual(await app.evaluate('settings', call('no_such_command')), {
      ok: false,
      e: 'Command no_such_command not found',
    });
    assert.deepEqual(await app.evaluate('settings', call('get_recent_breaks', {})), {
      ok: false,
      e: 'invalid args `count` for command `get_recent_breaks`: command get_recent_breaks missing required key count',
    });
    const wrong = await app.evaluate('settings', call('get_recent_breaks', { count: 1.5 }));
    assert.equal(wrong.ok, false);
    assert.match(wrong.e, /^invalid args `count` for command `get_recent_breaks`: ./);
    assert.deepEqual(await app.evaluate('settings', call('get_recent_breaks', { count: 3 })), { ok: true, v: [] });
  } finally {
    await app.stop();
  }
});

test('a close request on the settings window hides it and keeps its page', async () => {
  const app = await launch();
  try {
    await app.evaluate('settings', call('plugin:window|show'), { timeout: 30000 });
    assert.deepEqual(await app.evaluate('settings', call('plugin:window|is_visible')), { ok: true, v: true });
    await app.evaluate('settings', 'window.__kept = 42; true');
    await app.evaluate('settings', call('plugin:window|close'));
    await waitFor(async () => {
      const r = await app.evaluate('settings', call('plugin:window|is_visible'));
      return r.ok && r.v === false;
    }, { what: 'settings hidden' });
    assert.equal(await app.evaluate('settings', 'window.__kept'), 42);
    await app.waitForLog((l) => l.fields.message === 'Settings window hidden successfully');
  } finally {
    await app.stop();
  }
});

async function exitedWithin(app, ms) {
  return Promise.race([app.exited, new Promise((_, rej) => setTimeout(() => rej(new Error('did not exit')), ms))]);
}

test('an exit request runs the shutdown sequence and the process exits with 0', async () => {
  const app = await launch();
  try {
    await app.evaluate('settings', call('get_settings'), { timeout: 30000 });
    app.evaluate('settings', call('plugin:process|exit', { code: 3 })).catch(() => {});
    const { code } = await exitedWithin(app, 20000);
    assert.equal(code, 0);
    const messages = app.logLines().map((l) => l.fields.message);
    const started = app.logLines().filter((l) => l.fields.message === 'Shutdown sequence started');
    assert.equal(started.length, 1);
    assert.equal(started[0].fields.source, 'run_event_exit_requested');
    assert.ok(messages.indexOf('Stopping timer and resetting state') > messages.indexOf('Shutdown sequence started'));
  } finally {
    await app.stop();
  }
});

test('a second exit request during the shutdown starts nothing new and lets the exit through', async () => {
  const app = await launch();
  try {
    await app.evaluate('settings', call('get_settings'), { timeout: 30000 });
    app
      .evaluate('settings', `(${call('plugin:process|exit', { code: 0 })}, ${call('plugin:process|exit', { code: 4 })}, true)`)
      .catch(() => {});
    const { code } = await exitedWithin(app, 20000);
    // The second request finds the shutdown under way and is allowed at once, with its own code.
    assert.equal(code, 4);
    const started = app.logLines().filter((l) => l.fields.message === 'Shutdown sequence started');
    assert.equal(started.length, 1);
  } finally {
    await app.stop();
  }
});

test('a termination signal is an exit request', async () => {
  const app = await launch();
  try {
    await app.evaluate('settings', call('get_settings'), { timeout: 30000 });
    app.child.kill('SIGTERM');
    const { code, signal } = await exitedWithin(app, 20000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    assert.equal(app.logLines().filter((l) => l.fields.message === 'Shutdown sequence started').length, 1);
  } finally {
    await app.stop();
  }
});
