// What the program keeps running while nobody looks at it, end to end and without a DevTools
// port (with one, every window gets its page at once for the debugger): a returning user at
// idle has no web-engine process at all; the hidden settings window gets its page when it is
// first shown, and that page reaches the back end; after a break the page host ends with its
// renderer, and comes back for the next break.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, makeHome, sleep, waitFor, settingsHome } from './lib/app.mjs';

const msg = (l) => l.fields.message;
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The process types of the tree from `root`: "main", "crash-reporter", or the web engine's "--type=" value.
function processTypes(root) {
  const all = [root];
  for (let i = 0; i < all.length; i++) {
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === all[i]) all.push(Number(entry));
      } catch {
        // gone while we looked
      }
    }
  }
  const type = (pid) => {
    if (pid === root) return 'main';
    try {
      // The web engine rewrites its processes' titles into one line with spaces once it has
      // its locale, so the arguments are split at both.
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
      if (cmd.some((a) => a.startsWith('--crash-reporter-server='))) return 'crash-reporter';
      return (cmd.find((a) => a.startsWith('--type=')) ?? '--type=?').slice('--type='.length);
    } catch {
      return 'gone';
    }
  };
  const parent = (pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return 0;
    }
  };
  // Renderers are forked from the zygote and keep its command line.
  return all.map((pid) => (type(pid) === 'zygote' && type(parent(pid)) === 'zygote' ? 'renderer' : type(pid)));
}

const returningUser = { onboardingCompleted: true, shortcutsEnabled: true, idleDetectionEnabled: false, cursorBadgeEnabled: false };
const quiet = { QTWEBENGINE_REMOTE_DEBUGGING: null, TOVRANE_LOG: 'tovrane_lib=debug' };

test('a returning user at idle runs no web-engine process; the settings window gets its page on first show', async () => {
  const home = await settingsHome(returningUser);
  const app = await launch({ home, env: quiet });
  try {
    await app.waitForLog((l) => msg(l) === 'Registered global shortcut' && l.fields.action === 'open_settings', { timeout: 30000 });
    await sleep(3000);
    assert.deepEqual(processTypes(app.child.pid).filter((t) => t !== 'crash-reporter'), ['main']);
    const lines = app.logLines();
    assert.ok(!lines.some((l) => msg(l) === 'Web engine started'), 'the engine has not started');
    assert.ok(!lines.some((l) => msg(l) === 'Page created'), 'no page exists');

    xdotool('key', 'ctrl+shift+r');
    await app.waitForLog((l) => msg(l) === 'Settings window successfully shown after being hidden');
    const created = await app.waitForLog((l) => msg(l) === 'Page created', { timeout: 10000 });
    assert.equal(created.fields.label, 'settings');
    // The page loads its route and calls the back end over its channel.
    const reached = await app.waitForLog((l) => msg(l) === 'Page reached the back end' && l.fields.label === 'settings', {
      timeout: 20000,
    });
    assert.ok(reached.fields.command);
    await waitFor(() => processTypes(app.child.pid).includes('renderer'), { what: 'a renderer' });
    // The window is the one that was declared: the page is made once and the label kept.
    const pages = app.logLines().filter((l) => msg(l) === 'Page created');
    assert.deepEqual(pages.map((l) => l.fields.label), ['settings']);
    assert.ok(xdotool('search', '--onlyvisible', '--name', '^Tovrane Settings$'));
  } finally {
    await app.stop();
  }
});

test('after a break the page host ends with its renderer, and comes back acknowledged for the next break', async () => {
  // At ten times the pace a session lasts 30 s: time enough for the page host, with no window on
  // screen, to end after its linger (15 real seconds) before the next break.
  const home = await settingsHome({ ...returningUser, workDurationMinutes: 5, shortBreakMinutes: 5 });
  const app = await launch({ home, env: { ...quiet, TOVRANE_TIME_SCALE: '10' } });
  // The breaks whose overlay told the back end it is visible, by token.
  const acks = () => [
    ...new Set(
      app
        .logLines()
        .filter((l) => msg(l) === 'Active break surface intent status changed' && l.fields.status === 'acknowledged-visible')
        .map((l) => l.fields.token),
    ),
  ];
  const webProcesses = () => processTypes(app.child.pid).filter((t) => t !== 'main' && t !== 'crash-reporter');
  try {
    await app.waitForLog((l) => msg(l) === 'Registered global shortcut' && l.fields.action === 'skip_break', { timeout: 30000 });
    await waitFor(() => acks().length === 1, { what: 'the first break acknowledged', timeout: 60000 });
    assert.ok(webProcesses().length > 0, 'the page host runs during the break');
    xdotool('key', 'ctrl+shift+s');
    await app.waitForLog((l) => msg(l) === 'Concealing overlay window' && l.fields.label === 'overlay-0', { timeout: 10000 });
    // No window on screen: the host is asked to end after its linger, and nothing of the web
    // engine is left.
    const ended = await app.waitForLog((l) => msg(l) === 'Page host ended', { timeout: 30000 });
    assert.ok(ended.fields.idle_ms === undefined || ended.fields.idle_ms >= 0);
    await waitFor(() => webProcesses().length === 0, { what: 'no web-engine process', timeout: 15000 });
    assert.ok(!app.logLines().some((l) => msg(l) === 'Page host ended unexpectedly'));

    // The next break starts a host again (at the countdown), whose overlay page tells the back end.
    await waitFor(() => acks().length === 2, { what: 'the second break acknowledged', timeout: 60000 });
    const starts = app.logLines().filter((l) => msg(l) === 'Page host started');
    assert.equal(starts.length, 2, 'one host per stretch of pages');
    const pages = app.logLines().filter((l) => msg(l) === 'Page created').map((l) => l.fields.label);
    assert.equal(pages.filter((p) => p === 'overlay-0').length, 2, 'the overlay made once in each host');
    assert.ok(xdotool('search', '--onlyvisible', '--name', '^Tovrane Break$'));
  } finally {
    await app.stop();
  }
});
