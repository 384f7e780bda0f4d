// Global shortcuts end to end on the X server: the user's key combinations reach the program
// wherever the focus is, a held key acts once, and a quick repeat is debounced.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, sleep, settingsHome } from './lib/app.mjs';

const msg = (l) => l.fields.message;
const xdotool = (...args) => execFileSync('xdotool', args, { stdio: 'ignore' });

// A home whose settings (written by this build on a first start) have onboarding done and
// shortcuts switched on.
const shortcutsHome = () => settingsHome({ onboardingCompleted: true, shortcutsEnabled: true });

async function startWithShortcuts() {
  const app = await launch({ home: await shortcutsHome(), env: { TOVRANE_LOG: 'tovrane_lib=debug' } });
  await app.waitForLog((l) => msg(l) === 'Registered global shortcut' && l.fields.action === 'open_settings', {
    timeout: 30000,
  });
  return app;
}

const analytics = (app, event) =>
  app
    .logLines()
    .filter((l) => msg(l) === 'Analytics event (local log)' && l.fields.event === event)
    .map((l) => JSON.parse(l.fields.properties));

test('Ctrl+Shift+R shows the hidden settings window and records app_opened from the shortcut', async () => {
  const app = await startWithShortcuts();
  try {
    const registered = app.logLines().filter((l) => msg(l) === 'Registered global shortcut');
    assert.deepEqual(
      registered.map((l) => [l.fields.shortcut, l.fields.action]),
      [['CmdOrCtrl+Shift+P', 'pause_resume'], ['CmdOrCtrl+Shift+S', 'skip_break'], ['CmdOrCtrl+Shift+R', 'open_settings']],
    );
    assert.equal(await app.evaluate('settings', 'document.visibilityState', { timeout: 30000 }), 'hidden');

    xdotool('key', 'ctrl+shift+r');
    await app.waitForLog((l) => msg(l) === 'Settings window successfully shown after being hidden');
    assert.deepEqual(analytics(app, 'shortcut_used').map((p) => p.shortcut_action), ['open_settings']);
    const [opened] = analytics(app, 'app_opened');
    assert.equal(opened.source, 'shortcut');
    assert.equal(opened.route, '/settings');
    assert.equal(opened.was_visible_before, false);
    assert.equal(await app.evaluate('settings', 'document.visibilityState'), 'visible');
  } finally {
    await app.stop();
  }
});

test('a key combination held down acts once; a second press within 200 ms is debounced', async () => {
  const app = await startWithShortcuts();
  try {
    // Held for well past the keyboard's auto-repeat delay.
    xdotool('keydown', 'ctrl+shift+p');
    await sleep(1500);
    xdotool('keyup', 'ctrl+shift+p');
    await app.waitForLog((l) => msg(l) === 'Global shortcut triggered');
    await sleep(500);
    const triggered = () => app.logLines().filter((l) => msg(l) === 'Global shortcut triggered');
    assert.equal(triggered().length, 1);
    assert.equal(app.logLines().filter((l) => msg(l) === 'Pausing timer').length, 1);
    assert.equal(app.logLines().some((l) => msg(l) === 'Shortcut debounced (called too soon)'), false);

    // Two presses 12 ms apart: the second comes too soon.
    await sleep(300);
    xdotool('key', '--delay', '12', 'ctrl+shift+p', 'ctrl+shift+p');
    const debounced = await app.waitForLog((l) => msg(l) === 'Shortcut debounced (called too soon)');
    assert.equal(debounced.fields.action, 'pause_resume');
    assert.ok(debounced.fields.now_ms - debounced.fields.last_time_ms < 200);
    await sleep(300);
    assert.equal(triggered().length, 2);
    assert.equal(app.logLines().filter((l) => msg(l) === 'Resuming timer').length, 1);
  } finally {
    await app.stop();
  }
});

// The key code that carries a key symbol in the X server's map now.
function keycodeOf(symbol) {
  const line = execFileSync('xmodmap', ['-pke'], { encoding: 'utf8' })
    .split('\n')
    .find((l) => new RegExp(`^keycode\\s+\\d+ = ${symbol} `).test(l));
  return Number(/^keycode\s+(\d+)/.exec(line)[1]);
}

// Keys from another device (here the synthetic keyboard's first key) make the server announce a
// new keyboard with the same map; grabs let go and taken again then left a gap a press fell into.
test('keys from another keyboard with the same map keep the shortcuts grabbed', async () => {
  const app = await startWithShortcuts();
  try {
    xdotool('key', 'ctrl+shift+r');
    await app.waitForLog((l) => msg(l) === 'Settings window successfully shown after being hidden', { timeout: 10000 });
    await sleep(500);
    assert.ok(!app.logLines().some((l) => msg(l) === 'Shortcuts taken again for a new keyboard map'));
  } finally {
    await app.stop();
  }
});

test('after a new keyboard map the shortcut works on the key that now carries it', async () => {
  const app = await startWithShortcuts();
  const r = keycodeOf('r');
  const x = keycodeOf('x');
  const map = (rCode, xCode) => execFileSync('xmodmap', ['-e', `keycode ${rCode} = r R`, '-e', `keycode ${xCode} = x X`]);
  try {
    // R and X change keys: the grab made on R's old key now holds X.
    map(x, r);
    await app.waitForLog((l) => msg(l) === 'Shortcuts taken again for a new keyboard map');
    xdotool('key', 'ctrl+shift+r');
    await app.waitForLog((l) => msg(l) === 'Settings window successfully shown after being hidden', { timeout: 10000 });
    // The old key, which carries X now, is no shortcut any more.
    xdotool('key', 'ctrl+shift+x');
    await sleep(500);
    assert.deepEqual(analytics(app, 'shortcut_used').map((p) => p.shortcut_action), ['open_settings']);
  } finally {
    map(r, x);
    await app.stop();
  }
});
