// The break windows end to end: a returning user's two-minute work session brings the pre-break
// window, then a full-screen overlay that covers the screen and tells the back end it is
// visible; a skip from the overlay brings the work session back. The full break can also be
// asked for while the pre-break countdown runs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { invoke, launch, waitFor, settingsHome } from './lib/app.mjs';
import { startTwoMonitorServer, twoMonitorsSkip } from './lib/monitors.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
// The X display the helpers below look at; the two-monitor test points it at a server of its own.
let display = process.env.DISPLAY;
const { xdotool, visibleWindows, geometry, screenSize } = xdo(() => display);

// Nobody moves the mouse on this X server: idle detection would pause the timer after 30 s.
const returningUser = {
  onboardingCompleted: true,
  workDurationMinutes: 2,
  preBreakWarningSeconds: 60,
  shortBreakMinutes: 5,
  cursorBadgeEnabled: false,
  idleDetectionEnabled: false,
};
// At ten times the pace the session lasts 12 s, the pre-break countdown its last 6 s and the break
// 30 s: long enough for the overlay's acknowledgement waits, which run in real time.
const fast = { TOVRANE_TIME_SCALE: '10' };

test('a break covers the screen with an acknowledged overlay, and a skip brings the work back', async () => {
  const home = await settingsHome(returningUser);
  const app = await launch({ home, env: fast });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });

    // The countdown window comes first, flush in the top-right corner (the screen has no panels),
    // without the focus.
    const toast = await waitFor(() => visibleWindows('Break Incoming')[0], { what: 'the pre-break window', timeout: 20000 });
    const screen = screenSize();
    const t = geometry(toast);
    assert.deepEqual([t.width, t.height, t.y], [360, 240, 0], JSON.stringify(t));
    assert.equal(t.x + t.width, screen.width);

    // Then the overlay, over the whole screen.
    const overlay = await waitFor(() => visibleWindows('Tovrane Break')[0], { what: 'the overlay window', timeout: 20000 });
    const g = await waitFor(() => {
      const now = geometry(overlay);
      return now.width === screen.width && now.height === screen.height ? now : null;
    }, { what: 'the overlay at full size', timeout: 10000 });
    assert.deepEqual([g.x, g.y], [0, 0]);
    // The countdown window goes as the break starts; the two windows are not changed in one X request.
    await waitFor(() => visibleWindows('Break Incoming').length === 0, { what: 'the pre-break window gone', timeout: 5000 });

    // The overlay page shows its content and says so; no fall-back card appears.
    const intent = await waitFor(async () => {
      const i = await invoke(app, '/overlay', 'get_active_break_surface_intent');
      return i && i.status === 'acknowledged-visible' ? i : null;
    }, { what: 'the acknowledgement', timeout: 20000 });
    assert.match(intent.token, /^short:0:300$/);
    assert.equal(intent.source, 'automatic');
    assert.equal(await app.evaluate('/overlay', `document.querySelector('[data-testid="overlay-content"]').dataset.visible`), 'true');
    const url = await app.evaluate('/overlay', 'location.search');
    assert.match(url, /surfaceToken=short%3A0%3A300&surfaceRequestId=\d+/);
    await new Promise((r) => setTimeout(r, 6500)); // past both acknowledgement waits
    assert.deepEqual(visibleWindows('Tovrane Break').length, 1, 'no light card besides the overlay');

    // A skip from the page.
    await app.evaluate(
      '/overlay',
      `(async () => {
        const skip = [...document.querySelectorAll('[data-testid="overlay-controls"] button')].find((b) => /skip/i.test(b.textContent));
        skip.click();
        return true;
      })()`,
    );
    const timer = await waitFor(async () => {
      const s = await invoke(app, '/settings', 'get_timer_state');
      return s.state === 'working' ? s : null;
    }, { what: 'the work session back', timeout: 10000 });
    assert.ok(timer.remainingSeconds > 60, JSON.stringify(timer));
    await waitFor(() => visibleWindows('Tovrane Break').length === 0, { what: 'the overlay hidden', timeout: 10000 });
  } finally {
    await app.stop();
  }
});

test('the full break asked for during the pre-break countdown shows the overlays at once', async () => {
  const home = await settingsHome(returningUser);
  const app = await launch({ home, env: fast });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    await waitFor(() => visibleWindows('Break Incoming')[0], { what: 'the pre-break window', timeout: 20000 });
    // Asked from the settings page: the pre-break page closes as the break starts.
    const before = await invoke(app, '/settings', 'get_timer_state');
    assert.equal(before.state, 'working');
    assert.equal(await invoke(app, '/settings', 'take_full_break'), true);
    const overlay = await waitFor(() => visibleWindows('Tovrane Break')[0], { what: 'the overlay window', timeout: 10000 });
    const screen = screenSize();
    await waitFor(() => geometry(overlay).width === screen.width, { what: 'the overlay at full size', timeout: 10000 });
    const intent = await waitFor(async () => {
      const i = await invoke(app, '/overlay', 'get_active_break_surface_intent');
      return i && i.status === 'acknowledged-visible' ? i : null;
    }, { what: 'the acknowledgement', timeout: 20000 });
    assert.equal(intent.source, 'manual');
    const timer = await invoke(app, '/settings', 'get_timer_state');
    assert.equal(timer.state, 'shortBreak');
    assert.ok(timer.remainingSeconds > 150, `the break started early: ${JSON.stringify({ before, timer })}`);
  } finally {
    await app.stop();
  }
});

// --- two monitors ---------------------------------------------------------------------------------

test('two monitors: one overlay on each, and the light card on the primary one', { skip: twoMonitorsSkip }, async () => {
  const server = await startTwoMonitorServer();
  const outer = display;
  display = server.display;
  try {
    // A full-screen break: one overlay on each monitor, each covering exactly its monitor.
    const home = await settingsHome(returningUser);
    const app = await launch({ home, env: { DISPLAY: server.display, ...fast } });
    try {
      // In the shell's order (the primary one first here); compared left to right.
      const monitors = (await invoke(app, '/settings', 'get_monitors')).sort((a, b) => a.position[0] - b.position[0]);
      assert.deepEqual(
        monitors.map((m) => [m.size, m.position, m.scaleFactor]),
        [[[1280, 1024], [0, 0], 1], [[1920, 1080], [1280, 0], 1]],
        JSON.stringify(monitors),
      );
      const overlays = await waitFor(() => {
        const ids = visibleWindows('Tovrane Break');
        return ids.length === 2 ? ids : null;
      }, { what: 'two overlay windows', timeout: 30000 });
      const bounds = await waitFor(() => {
        const g = overlays.map(geometry).sort((a, b) => a.x - b.x);
        return g[0].width === 1280 && g[1].width === 1920 ? g : null;
      }, { what: 'each overlay on its monitor', timeout: 10000 }).catch(() => overlays.map(geometry));
      assert.deepEqual(bounds.map((g) => [g.x, g.y, g.width, g.height]), [[0, 0, 1280, 1024], [1280, 0, 1920, 1080]]);
      await waitFor(async () => {
        const i = await invoke(app, '/settings', 'get_active_break_surface_intent');
        return i && i.status === 'acknowledged-visible';
      }, { what: 'the acknowledgement', timeout: 20000 });
    } finally {
      await app.stop();
    }

    // A light break: the card sits in the chosen corner of the primary monitor, not of the desktop.
    const lightHome = await settingsHome({ ...returningUser, breakMode: 'light', lightBreakPosition: 'top-left' });
    const light = await launch({ home: lightHome, env: { DISPLAY: server.display, ...fast } });
    try {
      const card = await waitFor(() => visibleWindows('Tovrane Break')[0], { what: 'the light card', timeout: 30000 });
      const g = await waitFor(() => {
        const now = geometry(card);
        return now.x >= 1280 ? now : null;
      }, { what: 'the card on the primary monitor', timeout: 10000 }).catch(() => geometry(card));
      assert.deepEqual([g.x, g.y, g.width, g.height], [1280 + 24, 24, 380, 380]);
      assert.equal(visibleWindows('Tovrane Break').length, 1, 'a card and no overlay');
    } finally {
      await light.stop();
    }
  } finally {
    display = outer;
    await server.stop();
  }
});
