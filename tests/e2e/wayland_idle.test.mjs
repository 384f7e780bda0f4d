// Idle time on a Wayland session comes from the compositor, which sees the input that goes to
// Wayland windows (Xwayland sees none of it): on each real compositor the program picks the source
// the compositor offers, and sees the user go idle and come back through input that never passes
// through Xwayland.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { settingsHome, sleep, waitFor } from './lib/app.mjs';
import { startCompositor } from './lib/wayland.mjs';

const msg = (l) => l.fields.message;
const EXPECTED_SOURCE = {
  mutter: 'org.gnome.Mutter.IdleMonitor',
  kwin: 'ext_idle_notifier_v1',
  sway: 'org_kde_kwin_idle',
};
const paused = (l) => msg(l) === 'Idle pause threshold reached; pausing timer';
const resumed = (l) => msg(l) === 'User activity detected; resuming auto-paused timer';

for (const [kind, source] of Object.entries(EXPECTED_SOURCE)) {
  test(`on ${kind} the idle time comes from ${source}, and Wayland-native input ends an idle pause`, { timeout: 180000 }, async () => {
    // The schedule ten times faster: 60 s of idle time are 6 s, and the monitor polls every 0.3 s.
    const home = await settingsHome({ onboardingCompleted: true, idleDetectionEnabled: true, idlePauseAfterSeconds: 60 });
    const session = await startCompositor(kind);
    let app;
    try {
      // The window the user types into: a Wayland client, not an X one (not on kwin, see wayland.mjs).
      if (kind !== 'kwin') await session.openTerminal();
      app = await session.launch({ home: session.adoptHome(home), env: { TOVRANE_TIME_SCALE: '10' } });
      const chosen = await app.waitForLog((l) => msg(l) === 'Idle source', { timeout: 60000 });
      assert.equal(chosen.fields.source, source);
      await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 60000 });

      // Nobody types: idle.
      await app.waitForLog(paused, { timeout: 30000 });
      // A key on the compositor's own keyboard: back.
      await session.typeKey();
      await app.waitForLog(resumed, { timeout: 15000 });
      // Keys every half second hold the pause off for longer than the threshold.
      const pausesBefore = app.logLines().filter(paused).length;
      for (let i = 0; i < 16; i++) {
        await session.typeKey();
        await sleep(500);
      }
      assert.equal(app.logLines().filter(paused).length, pausesBefore, 'no idle pause while keys come');
      // Then idle again.
      await waitFor(() => app.logLines().filter(paused).length > pausesBefore, { timeout: 30000, what: 'the second idle pause' });
      assert.equal(app.logLines().filter((l) => msg(l) === 'Idle monitor poll failed').length, 0);
    } finally {
      await app?.stop();
      await session.stop();
    }
  });
}


test('with no source of idle time the log says so and the settings page tells where idle detection is offered', { timeout: 180000 }, async () => {
  const home = await settingsHome({ onboardingCompleted: true, idleDetectionEnabled: true });
  const session = await startCompositor('sway');
  let app;
  try {
    // A Wayland session whose compositor the program cannot reach, and Debian 12's Xwayland, which
    // has no XScreenSaver extension.
    app = await session.launch({ home: session.adoptHome(home), env: { WAYLAND_DISPLAY: 'wayland-nobody' } });
    const chosen = await app.waitForLog((l) => msg(l) === 'Idle source', { timeout: 60000 });
    assert.equal(chosen.fields.source, 'none', 'this Xwayland has the XScreenSaver extension: the test needs one without');
    const tried = app.logLines().filter((l) => msg(l) === 'Idle source unavailable').map((l) => l.fields.source);
    assert.deepEqual(tried, ['org.gnome.Mutter.IdleMonitor', 'Wayland', 'XScreenSaver']);

    const notice = await app.evaluate(
      '/settings',
      `(async () => {
        const until = performance.now() + 20000;
        const find = (sel) => document.querySelector(sel);
        while (!find('[data-testid="nav-timers"]') && performance.now() < until) await new Promise((r) => setTimeout(r, 100));
        find('[data-testid="nav-timers"]').click();
        await new Promise((r) => setTimeout(r, 300));
        [...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent.includes('Idle detection')).click();
        while (!find('[data-testid="idle-unavailable"]') && performance.now() < until) await new Promise((r) => setTimeout(r, 100));
        return find('[data-testid="idle-unavailable"]')?.textContent.trim() ?? null;
      })()`,
      { timeout: 60000 },
    );
    assert.match(notice ?? '', /not available in this session.*GNOME, KDE Plasma and sway sessions, and on X11 desktops/);
  } finally {
    await app?.stop();
    await session.stop();
  }
});
