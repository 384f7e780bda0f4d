// The mini panel end to end: a returning user who enabled it gets the small always-on-top
// window in the bottom-right corner (the cards' 24 px in from the work area's edges), a new user gets it by choosing it in the wizard, and a
// panel moved by the user comes back where it was left after a restart.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, waitFor, settingsHome } from './lib/app.mjs';
import { startTwoMonitorServer, twoMonitorsSkip } from './lib/monitors.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
// The X display the helpers look at; the two-monitor test points it at a server of its own.
let display = process.env.DISPLAY;
const { xdotool, geometry, screenSize } = xdo(() => display);

// The panel's X window: visible and titled exactly "Tovrane" (the settings window is
// "Tovrane Settings" and hidden).
function panelWindow() {
  const ids = xdotool('search', '--onlyvisible', '--name', '^Tovrane$').split('\n').filter(Boolean);
  return ids.length === 1 ? ids[0] : null;
}

// The panel page's short-break countdown in seconds, and the timer's own remaining seconds.
async function countdowns(app) {
  const read = () =>
    app.evaluate(
      '/mini-panel',
      `(async () => {
        const text = document.querySelector('[data-testid="value-short"]')?.textContent?.trim() ?? '';
        const timer = await window.__TOVRANE__.invoke('get_timer_state', {});
        return { text, timer };
      })()`,
      { timeout: 30000 },
    );
  const { text, timer } = await waitFor(async () => {
    const r = await read();
    return /^\d+:\d\d$/.test(r.text) ? r : null;
  }, { what: 'a countdown on the mini panel', timeout: 30000 });
  const [m, s] = text.split(':').map(Number);
  return { shown: m * 60 + s, timer };
}

test('a returning user with the panel enabled gets it, small, in the bottom-right corner', async () => {
  const home = await settingsHome({ onboardingCompleted: true, miniPanelEnabled: true });
  const app = await launch({ home });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    const id = await waitFor(panelWindow, { what: 'the mini panel window' });
    const screen = screenSize();
    const g = await waitFor(() => {
      const now = geometry(id);
      return now.x + now.width === screen.width - 24 && now.y + now.height === screen.height - 24 ? now : null;
    }, { what: 'the panel in the corner', timeout: 10000 }).catch(() => geometry(id));
    assert.deepEqual([g.width, g.height], [120, 130]);
    assert.deepEqual([g.x + g.width, g.y + g.height], [screen.width - 24, screen.height - 24], JSON.stringify(g));

    const { shown, timer } = await countdowns(app);
    assert.equal(timer.state, 'working');
    assert.ok(Math.abs(shown - timer.remainingSeconds) <= 2, `${shown} vs ${timer.remainingSeconds}`);
    assert.ok(shown > 24 * 60 && shown <= 25 * 60, String(shown));
  } finally {
    await app.stop();
  }
});

test('a new user who picks the panel in the wizard gets it once the wizard is done', async () => {
  const app = await launch();
  try {
    await app.waitForLog((l) => msg(l) === 'Timer will start after onboarding completes', { timeout: 30000 });
    // The last click closes the wizard's window, so it is made after the answer has gone back.
    const click = (selector, { closes = false } = {}) =>
      app.evaluate(
        '/onboarding',
        `(async () => {
          const el = await new Promise((resolve, reject) => {
            const end = performance.now() + 10000;
            const look = () => {
              const found = ${selector};
              if (found) resolve(found);
              else if (performance.now() > end) reject(new Error('not found: ' + ${JSON.stringify(selector)}));
              else setTimeout(look, 50);
            };
            look();
          });
          if (${closes}) {
            setTimeout(() => el.click(), 0);
            return true;
          }
          el.click();
          await new Promise((r) => setTimeout(r, 100));
          return true;
        })()`,
        { timeout: 30000 },
      );
    const button = (text) => `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
    await click(`document.querySelector('[data-testid="track-quick"]')`);
    await click(button('Next'));
    await click(`document.querySelector('[data-testid="toggle-miniPanelEnabled"]')`);
    await click(button('Next'));
    await click(button('Start using Tovrane'), { closes: true });

    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    const settings = JSON.parse(fs.readFileSync(path.join(app.home.dataDir, 'settings.json'), 'utf8'));
    assert.equal(settings.onboardingCompleted, true);
    assert.equal(settings.miniPanelEnabled, true);

    const id = await waitFor(panelWindow, { what: 'the mini panel window' });
    assert.deepEqual([geometry(id).width, geometry(id).height], [120, 130]);
    const { shown, timer } = await countdowns(app);
    assert.equal(timer.state, 'working');
    assert.ok(Math.abs(shown - timer.remainingSeconds) <= 2, `${shown} vs ${timer.remainingSeconds}`);
    const pages = (await app.targets()).filter((t) => t.type === 'page').map((t) => t.url);
    assert.equal(pages.some((u) => u.includes('/onboarding')), false, pages.join(','));
  } finally {
    await app.stop();
  }
});

test('a restart puts the panel back where the user moved it', async () => {
  const home = await settingsHome({ onboardingCompleted: true, miniPanelEnabled: true });
  const first = await launch({ home });
  try {
    const id = await waitFor(panelWindow, { what: 'the mini panel window', timeout: 30000 });
    // Past the placement and its follow-up, then moved by the user.
    await new Promise((r) => setTimeout(r, 1000));
    xdotool('windowmove', id, '300', '200');
    await waitFor(() => {
      const g = geometry(id);
      return g.x === 300 && g.y === 200;
    }, { what: 'the moved panel' });
    await new Promise((r) => setTimeout(r, 300));
  } finally {
    await first.stop();
  }
  const state = JSON.parse(fs.readFileSync(path.join(home.configDir, '.window-state.json'), 'utf8'));
  assert.deepEqual([state['mini-panel'].x, state['mini-panel'].y], [300, 200], JSON.stringify(state));
  assert.deepEqual(Object.keys(state), ['mini-panel']);

  const second = await launch({ home });
  try {
    const id = await waitFor(panelWindow, { what: 'the mini panel window again', timeout: 30000 });
    // Past the check that follows a restore.
    await new Promise((r) => setTimeout(r, 1000));
    const g = geometry(id);
    assert.deepEqual([g.x, g.y, g.width, g.height], [300, 200, 120, 130]);
  } finally {
    await second.stop();
  }
});

test('a saved work length reaches the panel at once, during a break as well', { timeout: 120000 }, async () => {
  // At ten times the pace: 30 s of work, then a ten-minute short break (a minute of real time).
  const home = await settingsHome({
    onboardingCompleted: true,
    miniPanelEnabled: true,
    workDurationMinutes: 5,
    shortBreakMinutes: 10,
    preBreakNotificationEnabled: false,
    idleDetectionEnabled: false,
  });
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '10' } });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    const read = () =>
      app.evaluate(
        '/mini-panel',
        `(async () => ({
          short: document.querySelector('[data-testid="value-short"]')?.textContent?.trim(),
          timer: await window.__TOVRANE__.invoke('get_timer_state', {}),
        }))()`,
        { timeout: 30000 },
      );
    const seconds = (text) => {
      const [m, sec] = text.split(':').map(Number);
      return m * 60 + sec;
    };
    await waitFor(async () => (await read()).timer.state === 'shortBreak', { what: 'the short break', timeout: 60000 });
    // During the break the short row is the break's rest plus a five-minute session.
    let now = await read();
    // Two readings a moment apart, at ten times the pace: a few seconds of the scaled clock.
    assert.ok(Math.abs(seconds(now.short) - (now.timer.remainingSeconds + 5 * 60)) <= 5, JSON.stringify(now));

    // The user saves one-minute sessions from the settings window.
    const saved = await app.evaluate(
      '/settings',
      `(async () => {
        const s = await window.__TOVRANE__.invoke('get_settings', {});
        await window.__TOVRANE__.invoke('update_settings', { newSettings: { ...s, workDurationMinutes: 1 } });
        return true;
      })()`,
      { timeout: 30000 },
    );
    assert.equal(saved, true);
    now = await waitFor(async () => {
      const r = await read();
      return Math.abs(seconds(r.short) - (r.timer.remainingSeconds + 60)) <= 2 ? r : null;
    }, { what: 'the panel to count with the saved length', timeout: 5000 });
    assert.equal(now.timer.state, 'shortBreak');
  } finally {
    await app.stop();
  }
});

test('on two monitors a new panel goes to the corner of the primary one', { skip: twoMonitorsSkip, timeout: 120000 }, async () => {
  const server = await startTwoMonitorServer();
  const outer = display;
  display = server.display;
  try {
    const home = await settingsHome({ onboardingCompleted: true, miniPanelEnabled: true });
    const app = await launch({ home, env: { DISPLAY: server.display } });
    try {
      const id = await waitFor(panelWindow, { what: 'the mini panel window', timeout: 30000 });
      // The primary monitor is the right one: 1920 x 1080 at 1280,0.
      const g = await waitFor(() => {
        const now = geometry(id);
        return now.x + now.width === 3200 - 24 && now.y + now.height === 1080 - 24 ? now : null;
      }, { what: 'the panel in the primary corner', timeout: 10000 }).catch(() => geometry(id));
      assert.deepEqual([g.x, g.y, g.width, g.height], [3200 - 24 - 120, 1080 - 24 - 130, 120, 130]);
    } finally {
      await app.stop();
    }
  } finally {
    display = outer;
    await server.stop();
  }
});
