// The page host: the web engine and every web window in a process of their own. The main process
// never maps a web-engine library; a host killed during a break or with the settings open is
// started again and its windows come back working; a page cannot act as another window; a
// termination signal to the program (or to its whole process group) starts no host and leaves
// no process behind.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { childrenOf, commandLine, invoke, launch, pageHosts, settingsHome, sleep, waitFor } from './lib/app.mjs';
import { PYTHON, skipWithout, testProcesses } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { xdotool, visibleWindows } = xdo();
const closeWindow = (id) => execFileSync(PYTHON, [path.join(import.meta.dirname, 'lib/close_window.py'), id]);

const returningUser = {
  onboardingCompleted: true,
  shortcutsEnabled: true,
  idleDetectionEnabled: false,
  cursorBadgeEnabled: false,
};

// The program's own processes that are not the page host: the main process and its crash reporter.
const ownProcesses = (app) => [
  app.child.pid,
  ...childrenOf(app.child.pid).filter((p) => commandLine(p).some((a) => a.startsWith('--crash-reporter-server='))),
];
// The web-engine libraries a process maps.
function webEngineMaps(pid) {
  const maps = fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
  return [...new Set(maps.split('\n').filter((l) => /libQt6WebEngine/.test(l)).map((l) => l.split('/').pop()))];
}
function assertNoWebEngine(app, when) {
  for (const pid of ownProcesses(app)) assert.deepEqual(webEngineMaps(pid), [], `${when}: process ${pid} maps the web engine`);
}

test('the main process maps no web-engine library before, during and after pages; the host ends once nothing shows', {
  timeout: 180000,
  skip: skipWithout('xdotool', PYTHON),
}, async () => {
  const home = await settingsHome(returningUser);
  // As a user runs it: without a DevTools port, which would keep every page made.
  const app = await launch({ home, env: { QTWEBENGINE_REMOTE_DEBUGGING: null, TOVRANE_LOG: 'tovrane_lib=debug' } });
  try {
    await app.waitForLog((l) => msg(l) === 'Registered global shortcut' && l.fields.action === 'open_settings', { timeout: 30000 });
    await sleep(1000);
    assert.deepEqual(pageHosts(app), [], 'no page host before a page is needed');
    assertNoWebEngine(app, 'before');

    xdotool('key', 'ctrl+shift+r');
    await app.waitForLog((l) => msg(l) === 'Page reached the back end' && l.fields.label === 'settings', { timeout: 30000 });
    const hosts = pageHosts(app);
    assert.equal(hosts.length, 1);
    assert.ok(webEngineMaps(hosts[0]).length > 0, 'the page host is where the engine is');
    assertNoWebEngine(app, 'during');

    // The user closes the settings window: it is hidden, and with nothing on screen the host ends.
    const settings = await waitFor(() => visibleWindows('Tovrane Settings')[0], { what: 'the settings window' });
    closeWindow(settings);
    await app.waitForLog((l) => msg(l) === 'Settings window hidden successfully', { timeout: 10000 });
    const ended = await app.waitForLog((l) => msg(l) === 'Page host ended', { timeout: 40000 });
    assert.equal(ended.fields.exit_code, 0);
    await waitFor(() => pageHosts(app).length === 0, { what: 'the page host gone' });
    assertNoWebEngine(app, 'after');
    assert.ok(!app.logLines().some((l) => msg(l) === 'Page host ended unexpectedly'));

    // The next need starts a host again.
    xdotool('key', 'ctrl+shift+r');
    await waitFor(
      () => app.logLines().filter((l) => msg(l) === 'Page reached the back end' && l.fields.label === 'settings').length === 2,
      { what: 'the settings page again', timeout: 30000 },
    );
    assert.equal(app.logLines().filter((l) => msg(l) === 'Page host started').length, 2);
    assertNoWebEngine(app, 'again');
  } finally {
    await app.stop();
  }
});

test('a page host killed during a break: the overlay comes back with a working Skip, and the next break works', {
  timeout: 180000,
  skip: skipWithout('xdotool'),
}, async () => {
  // At ten times the pace the session lasts 12 s and the break 30 s.
  const home = await settingsHome({ ...returningUser, workDurationMinutes: 2, shortBreakMinutes: 5, preBreakWarningSeconds: 60 });
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '10', TOVRANE_LOG: 'tovrane_lib=debug' } });
  const acknowledged = () => [
    ...new Set(
      app
        .logLines()
        .filter((l) => msg(l) === 'Active break surface intent status changed' && l.fields.status === 'acknowledged-visible')
        .map((l) => l.fields.token),
    ),
  ];
  try {
    await waitFor(() => acknowledged().length === 1, { what: 'the first break acknowledged', timeout: 60000 });
    const [token] = acknowledged();
    const [host] = pageHosts(app);
    assert.ok(host, 'a page host runs');
    process.kill(host, 'SIGKILL');

    const ended = await app.waitForLog((l) => msg(l) === 'Page host ended unexpectedly', { timeout: 10000 });
    assert.equal(ended.fields.pid, host);
    assert.equal(ended.fields.signal, 'SIGKILL');
    const killedAt = performance.now();
    await waitFor(() => visibleWindows('Tovrane Break').length === 1, { what: 'the overlay back', timeout: 15000 });
    // The overlay page in the new host reaches the back end, for the same break.
    const intent = await invoke(app, '/overlay', 'get_active_break_surface_intent');
    assert.equal(intent.token, token);
    const back = performance.now() - killedAt;
    assert.ok(back < 15000, `the overlay came back after ${back} ms`);
    await app.waitForLog((l) => msg(l) === 'Windows made again in the new page host' && l.fields.visible.includes('overlay-0'));

    // Its Skip works.
    await waitFor(
      () =>
        app.evaluate(
          '/overlay',
          `(() => {
            const skip = [...document.querySelectorAll('[data-testid="overlay-controls"] button')].find((b) => /skip/i.test(b.textContent));
            if (!skip) return false;
            skip.click();
            return true;
          })()`,
        ),
      { what: 'the skip button', timeout: 20000 },
    );
    await waitFor(() => visibleWindows('Tovrane Break').length === 0, { what: 'the overlay hidden', timeout: 15000 });
    const timer = await invoke(app, '/settings', 'get_timer_state');
    assert.equal(timer.state, 'working');

    // The next break works.
    await waitFor(() => acknowledged().length === 2, { what: 'the next break acknowledged', timeout: 60000 });
    assert.equal(app.logLines().filter((l) => msg(l) === 'Page host ended unexpectedly').length, 1);
  } finally {
    await app.stop();
  }
});

// As a user opens it: the shortcut, once it is registered; answers once the page answers.
async function openSettingsByShortcut(app) {
  await app.waitForLog((l) => msg(l) === 'Registered global shortcut' && l.fields.action === 'open_settings', { timeout: 30000 });
  xdotool('key', 'ctrl+shift+r');
  await waitFor(() => visibleWindows('Tovrane Settings')[0], { what: 'the settings window' });
  await invoke(app, '/settings', 'get_settings');
}

test('a page host killed with the settings open: the window comes back where the user left it, and works', {
  timeout: 120000,
  skip: skipWithout('xdotool'),
}, async () => {
  const home = await settingsHome(returningUser);
  const app = await launch({ home });
  try {
    await openSettingsByShortcut(app);
    // The user went to another section.
    await app.evaluate('/settings', `history.pushState(null, '', '/settings?section=about'); true`);
    await sleep(300);
    const [host] = pageHosts(app);
    process.kill(host, 'SIGKILL');
    await app.waitForLog((l) => msg(l) === 'Page host ended unexpectedly', { timeout: 10000 });
    await waitFor(() => pageHosts(app).some((p) => p !== host), { what: 'a new page host' });
    await waitFor(() => visibleWindows('Tovrane Settings')[0], { what: 'the settings window back', timeout: 15000 });
    assert.equal(await app.evaluate('/settings', 'location.search'), '?section=about');
    const settings = await invoke(app, '/settings', 'get_settings');
    assert.equal(settings.onboardingCompleted, true);
  } finally {
    await app.stop();
  }
});

test('a page cannot act as another window: its calls are its own window\'s, whatever label it names', {
  timeout: 120000,
  skip: skipWithout('xdotool'),
}, async () => {
  const home = await settingsHome({ ...returningUser, miniPanelEnabled: true });
  const app = await launch({ home });
  try {
    await openSettingsByShortcut(app);
    await invoke(app, '/mini-panel', 'get_timer_state');
    assert.equal(await invoke(app, '/mini-panel', 'plugin:window|label', { label: 'settings' }), 'mini-panel');
    // A hide that names the settings window hides the panel that asked.
    await invoke(app, '/mini-panel', 'plugin:window|hide', { label: 'settings' });
    assert.equal(await invoke(app, '/settings', 'plugin:window|is_visible'), true);
    assert.equal(await invoke(app, '/mini-panel', 'plugin:window|is_visible'), false);
    // A window-state restore for another window is refused.
    const refused = await app.evaluate(
      '/mini-panel',
      `window.__TOVRANE__.invoke('plugin:window-state|restore_state', { label: 'settings' }).then(() => 'done', (e) => String(e))`,
    );
    assert.equal(refused, 'a page can restore only its own window');
  } finally {
    await app.stop();
  }
});

test('a termination signal to the program or its whole process group, with a window on screen, starts no host and leaves no process', {
  timeout: 240000,
  skip: skipWithout('xdotool'),
}, async () => {
  // The mini panel is on screen from the start.
  const home = await settingsHome({ ...returningUser, miniPanelEnabled: true });
  const panelShown = () => xdotool('search', '--onlyvisible', '--name', '^Tovrane$').split('\n').filter(Boolean).length === 1;
  // The whole group, as `timeout` and the end of a desktop session send it, several times (the
  // order in which the program and its host take the signal varies); then the program alone.
  for (const [round, target] of ['group', 'group', 'group', 'program'].entries()) {
    // A group of its own, whose number is the program's.
    const app = await launch({ home, spawnOptions: { detached: true } });
    try {
      await waitFor(panelShown, { what: 'the mini panel on screen', timeout: 30000 });
      assert.equal(pageHosts(app).length, 1);
      const before = app.logLines().length;
      process.kill(target === 'group' ? -app.child.pid : app.child.pid, 'SIGTERM');
      const ended = await Promise.race([app.exited, sleep(30000).then(() => null)]);
      assert.ok(ended, `round ${round} (${target}): the program did not end`);
      const left = await waitFor(() => testProcesses().length === 0, { timeout: 10000 }).then(
        () => [],
        () => testProcesses().map((p) => `${p} ${commandLine(p).join(' ').slice(0, 100)}`),
      );
      assert.deepEqual(left, [], `round ${round} (${target}): processes of the program left`);
      const lines = app.logLines().slice(before).map(msg);
      assert.ok(lines.includes('Termination signal received; asking the application to exit'), `round ${round}: ${lines}`);
      assert.ok(!lines.includes('Page host started'), `round ${round} (${target}): a page host started during the shutdown`);
      assert.doesNotMatch(app.stderr, /refused the channel/, `round ${round} (${target})`);
    } finally {
      await app.stop();
    }
  }
});
