// The program shows its windows through X11 only: on a Wayland session through Xwayland, whatever
// QT_QPA_PLATFORM says, and a platform it cannot use ends the start with 101 and the reason,
// never with the toolkit's abort.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { launch, sleep } from './lib/app.mjs';
import { startCompositor } from './lib/wayland.mjs';

const msg = (l) => l.fields.message;

async function exitedWithin(app, ms) {
  return Promise.race([app.exited, sleep(ms).then(() => ({ code: 'still running', signal: null }))]);
}

test('on a Wayland session that asks for Wayland, the program and its page host run on Xwayland', { timeout: 180000 }, async () => {
  const session = await startCompositor('sway');
  let app;
  try {
    // A first start: the onboarding window is a page, so the page host runs.
    app = await session.launch({ env: { QT_QPA_PLATFORM: 'wayland' } });
    const chosen = await app.waitForLog((l) => msg(l) === 'Using X11 through Xwayland instead of the platform asked for', { timeout: 60000 });
    assert.deepEqual(chosen.fields.requested, 'wayland');
    await app.evaluate('/onboarding', 'document.readyState', { timeout: 60000 });
    // Its window is an X window on the session's Xwayland.
    const windows = session.run('xdotool', ['search', '--onlyvisible', '--name', '^Welcome to Tovrane$']);
    assert.ok(windows.trim().length > 0, 'the onboarding window on Xwayland');
    assert.equal(app.child.exitCode, null);
  } finally {
    await app?.stop();
    await session.stop();
  }
});

test('a platform the program cannot use ends the start with 101 and the reason', { timeout: 120000 }, async () => {
  const cases = [
    { args: ['-platform', 'wayland'], env: {}, said: 'the command line names the platform "wayland"' },
    { args: [], env: { QT_QPA_PLATFORM: 'offscreen' }, said: 'QT_QPA_PLATFORM names the platform "offscreen"' },
  ];
  for (const c of cases) {
    const app = await launch({ args: c.args, env: c.env });
    try {
      const { code, signal } = await exitedWithin(app, 30000);
      assert.deepEqual({ code, signal }, { code: 101, signal: null }, app.stderr);
      const line = app.stderr.split('\n').find((l) => l.startsWith('cannot use the display platform: '));
      assert.ok(line?.includes(c.said), app.stderr);
      const logged = app.logLines().find((l) => msg(l) === 'Cannot use the display platform');
      assert.ok(logged?.fields.error.includes(c.said), 'the reason is in the log file');
    } finally {
      await app.stop();
    }
  }
});
