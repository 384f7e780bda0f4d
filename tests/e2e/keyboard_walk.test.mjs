// The program with a keyboard only, under a real window manager (openbox): real keys typed with
// xdotool into the windows the program puts up, and the page's focus read through the DevTools
// protocol after each. The wizard goes from its first step to Start and its choices reach the
// settings file; every settings section is reached, one setting changed in each that has any;
// a break offers Skip at "relaxed", Postpone 1 min at "balanced" and no way out at "strict".
// Every press lands on a control of the page: none leaves the focus nowhere.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, test } from 'node:test';
import CDP from 'chrome-remote-interface';
import { invoke, launch, makeHome, settingsHome, waitFor } from './lib/app.mjs';
import { skipWithout } from './lib/processes.mjs';
import { activeWindow, startWindowManager } from './lib/window_manager.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { xdotool, visibleWindows } = xdo();
const text = JSON.parse(fs.readFileSync(new URL('../../web/src/locales/en-US.json', import.meta.url), 'utf8'));
const readSettings = (home) => JSON.parse(fs.readFileSync(path.join(home.dataDir, 'settings.json'), 'utf8'));
const skip = skipWithout('openbox', 'xprop', 'xdotool');

// The window of that title on screen and active: the program put it up with the keyboard in it.
async function activeWindowTitled(title) {
  const id = await waitFor(() => visibleWindows(title)[0], { what: `the window "${title}"`, timeout: 60000 });
  await waitFor(() => activeWindow() === Number(id) || null, { what: `the window "${title}" active`, timeout: 20000 });
  return id;
}

// The DevTools connections a test opened go with it.
const connections = new Set();
afterEach(async () => {
  for (const client of connections) await client.close().catch(() => {});
  connections.clear();
});

// Keys typed into one page of the program, read through one DevTools connection to the page.
// After each key it waits for the page to have seen it (its key-up), then reads where the focus is.
// `ready` is an expression true in the page once it is the one on screen (a break window's page
// is loaded before its break and shown with it).
async function keyboard(app, page, ready = 'true') {
  const evaluate = async (client, expression) => {
    const { result, exceptionDetails } = await client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || exceptionDetails.text);
    return result.value;
  };
  const client = await waitFor(
    async () => {
      for (const target of (await app.targets()).filter((t) => t.type === 'page' && t.url.includes(page))) {
        const candidate = await CDP({ host: '127.0.0.1', port: app.port, target });
        if (await evaluate(candidate, ready).catch(() => false)) return candidate;
        await candidate.close();
      }
      return null;
    },
    { what: `page ${page}`, timeout: 30000 },
  );
  connections.add(client);
  const run = (expression) => evaluate(client, expression);
  // Put in again wherever it is missing: a break window's page may be loaded anew as it is shown.
  const install = `(window.__focus || (() => {
    window.__keyups = 0;
    addEventListener('keyup', () => window.__keyups++, true);
    window.__focus = () => {
      const el = document.activeElement;
      if (!document.hasFocus() || !el || el === document.body || el === document.documentElement) return { nowhere: true, focused: document.hasFocus() };
      const labelled = el.getAttribute('aria-labelledby');
      return {
        nowhere: false,
        tag: el.tagName.toLowerCase(),
        type: el.getAttribute('type'),
        role: el.getAttribute('role'),
        testid: el.dataset.testid ?? null,
        name: (el.getAttribute('aria-label') ?? (labelled && document.getElementById(labelled)?.textContent) ?? el.textContent ?? '').trim().replace(/\\s+/g, ' '),
        checked: el.checked ?? null,
        inContent: Boolean(el.closest('[data-testid="settings-content"]')),
        step: document.querySelector('[data-testid="onboarding"]')?.dataset.step ?? null,
      };
    };
  })(), window.__focus)`;
  const focus = () => run(`${install}()`);
  async function press(key) {
    const before = await run(`(${install}, window.__keyups)`);
    xdotool('key', '--clearmodifiers', key);
    // One key-up for each key of a combination.
    const seen = await run(`new Promise((resolve) => {
      const until = performance.now() + 10000;
      const check = () => {
        if (window.__keyups >= ${before + key.split('+').length}) resolve(true);
        else if (performance.now() > until) resolve(false);
        else setTimeout(check, 10);
      };
      check();
    })`);
    assert.ok(seen, `the page ${page} did not see ${key} within 10 s`);
    return focus();
  }
  // Tab (or Shift+Tab) until the focus is on what `wanted` accepts; every stop on the way must be
  // a control of the page.
  async function tabTo(wanted, { back = false, limit = 60, what = 'the control' } = {}) {
    const stops = [];
    for (let i = 0; i < limit; i++) {
      const at = await press(back ? 'shift+Tab' : 'Tab');
      stops.push(at.nowhere ? '(nowhere)' : `${at.tag}${at.testid ? `[${at.testid}]` : ''} "${at.name.slice(0, 30)}"`);
      assert.equal(at.nowhere, false, `a Tab left the focus nowhere; the stops: ${stops.join(' > ')}`);
      if (wanted(at)) return at;
    }
    throw new Error(`${what} was not reached in ${limit} presses; the stops: ${stops.join(' > ')}`);
  }
  return { press, tabTo, focus };
}

test('the wizard from its first step to Start with the keyboard alone', { timeout: 240000, skip }, async () => {
  const wm = await startWindowManager();
  const home = makeHome();
  const app = await launch({ home });
  try {
    await app.waitForLog((l) => msg(l) === 'Timer will start after onboarding completes', { timeout: 30000 });
    await activeWindowTitled('Welcome to Tovrane');
    await waitFor(() => app.evaluate('/onboarding', `document.querySelector('[data-testid="texts-gate"]')?.dataset.shown === 'true'`), {
      what: 'the wizard drawn',
      timeout: 30000,
    });
    const keys = await keyboard(app, '/onboarding');
    const next = (at) => at.tag === 'button' && at.name === text['onboarding.nav.next'];

    // Welcome: the custom track, which has every step; a choice moves with the arrows.
    const track = await keys.tabTo((at) => at.testid === 'track-quick', { what: 'the quick track' });
    assert.equal(track.role, 'radio');
    assert.equal((await keys.press('Right')).testid, 'track-custom');
    await keys.tabTo(next, { what: 'Next' });

    // Each step's heading takes the focus; its choices come after it.
    const steps = [];
    const goOn = async () => {
      const at = await keys.press('Return');
      steps.push(at.step);
      return at;
    };
    await goOn(); // timers
    await keys.tabTo((at) => at.testid === 'preset-pomodoro', { what: 'the presets' });
    assert.equal((await keys.press('Right')).testid, 'preset-deepwork');
    // Backwards past the first control the lap comes round to the last: Next.
    await keys.tabTo(next, { back: true, what: 'Next, backwards' });
    await goOn(); // break experience
    await keys.tabTo(next, { what: 'Next' });
    await goOn(); // smart pauses
    const panel = await keys.tabTo((at) => at.testid === 'toggle-miniPanelEnabled', { what: 'the mini panel option' });
    assert.equal((await keys.press('space')).checked, !panel.checked);
    await keys.tabTo(next, { what: 'Next' });
    await goOn(); // discipline
    await keys.tabTo((at) => at.role === 'radio', { what: 'the disciplines' });
    await keys.press('End');
    assert.equal((await keys.focus()).testid, 'discipline-strict');
    await keys.tabTo(next, { what: 'Next' });
    await goOn(); // reminders
    const posture = await keys.tabTo((at) => at.testid === 'toggle-postureEnabled', { what: 'the posture option' });
    assert.equal(posture.checked, true);
    assert.equal((await keys.press('space')).checked, false);
    await keys.tabTo(next, { what: 'Next' });
    await goOn(); // schedule
    await keys.tabTo(next, { what: 'Next' });
    await goOn(); // ready
    assert.deepEqual(steps, ['timers', 'breakExperience', 'smartPauses', 'discipline', 'reminders', 'schedule', 'ready']);

    await keys.tabTo((at) => at.tag === 'button' && at.name === text['onboarding.ready.start'], { what: 'Start' });
    xdotool('key', 'Return');
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    const settings = readSettings(home);
    assert.equal(settings.onboardingCompleted, true);
    assert.deepEqual(
      [settings.workDurationMinutes, settings.shortBreakMinutes, settings.longBreakMinutes, settings.breaksUntilLong],
      [50, 10, 30, 3],
    );
    assert.equal(settings.miniPanelEnabled, !panel.checked);
    assert.equal(settings.breakDiscipline, 'strict');
    assert.equal(settings.postureReminderEnabled, false);
  } finally {
    await app.stop();
    wm.kill('SIGTERM');
  }
});

test('every settings section with the keyboard alone, one setting changed in each that has any', { timeout: 240000, skip }, async () => {
  const wm = await startWindowManager();
  const home = await settingsHome({ onboardingCompleted: true, shortcutsEnabled: true, cursorBadgeEnabled: false });
  const app = await launch({ home });
  try {
    await app.waitForLog((l) => msg(l) === 'Registered global shortcut' && l.fields.action === 'open_settings', { timeout: 30000 });
    // The settings window comes with its own shortcut.
    xdotool('key', 'ctrl+shift+r');
    await activeWindowTitled('Tovrane Settings');
    await waitFor(() => app.evaluate('/settings', `Boolean(document.querySelector('[data-section="general"]'))`), {
      what: 'the settings drawn',
      timeout: 30000,
    });
    const keys = await keyboard(app, '/settings');
    const changed = (before) => {
      const after = readSettings(home);
      return Object.keys(after).filter((k) => JSON.stringify(after[k]) !== JSON.stringify(before[k]));
    };
    const firstSwitch = (at) => at.inContent && at.type === 'checkbox';

    // What each section's first control of that kind is, and the key of the settings file it
    // changes; Statistics and About are only entered.
    const sections = [
      ['general', firstSwitch, 'space', 'autostartEnabled'],
      ['timers', (at) => at.inContent && at.type === 'range', 'Right', 'workDurationMinutes'],
      ['posture', firstSwitch, 'space', 'postureReminderEnabled'],
      ['notifications', firstSwitch, 'space', 'preBreakNotificationEnabled'],
      ['sound', firstSwitch, 'space', 'soundEnabled'],
      ['shortcuts', firstSwitch, 'space', 'shortcutsEnabled'],
      ['meeting', firstSwitch, 'space', 'meetingDetectionEnabled'],
      ['appearance', firstSwitch, 'space', 'guidedBreaksEnabled'],
      ['statistics', (at) => at.inContent, null, null],
      ['about', (at) => at.inContent, null, null],
    ];
    for (const [section, control, key, setting] of sections) {
      // The section's entry in the side bar, reached forwards: from the content of the one before
      // the lap comes round to the side bar.
      await keys.tabTo((at) => at.testid === `nav-${section}`, { what: `the ${section} entry` });
      await keys.press('Return');
      await waitFor(() => app.evaluate('/settings', `Boolean(document.querySelector('[data-section="${section}"]'))`), {
        what: `the ${section} section shown`,
      });
      const at = await keys.tabTo(control, { what: `a control in ${section}` });
      if (!key) continue;
      const before = readSettings(home);
      await keys.press(key);
      const keysChanged = await waitFor(() => (changed(before).length ? changed(before) : null), {
        what: `a setting of ${section} saved (${at.name})`,
      });
      assert.deepEqual(keysChanged, [setting], `${section}: "${at.name}"`);
      const after = readSettings(home)[setting];
      assert.equal(after, typeof before[setting] === 'boolean' ? !before[setting] : before[setting] + 1, `${section}: ${setting}`);
    }
    // From the last control back round to the first, and back again.
    const first = await keys.tabTo((at) => !at.inContent, { what: 'the side bar' });
    assert.equal((await keys.press('shift+Tab')).inContent, true);
    assert.deepEqual(await keys.press('Tab'), first);
  } finally {
    await app.stop();
    wm.kill('SIGTERM');
  }
});

// A returning user whose work session lasts 6 s at ten times the pace, with the break straight
// after it and nothing else on the screen. The break lasts 2 min: on a busy machine the overlay's
// start and the keys read one by one took most of a 30 s break, which then ended under the last
// checks (nothing waits for its end: the program is stopped once the keys are done).
const breakSoon = (breakDiscipline) =>
  settingsHome({
    onboardingCompleted: true,
    breakDiscipline,
    workDurationMinutes: 1,
    shortBreakMinutes: 20,
    preBreakNotificationEnabled: false,
    breakMode: 'fullscreen',
    guidedBreaksEnabled: false,
    idleDetectionEnabled: false,
    postureReminderEnabled: false,
    wellnessNudgesEnabled: false,
    cursorBadgeEnabled: false,
    miniPanelEnabled: false,
  });

async function breakWithKeys(discipline) {
  const home = await breakSoon(discipline);
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '10' } });
  await activeWindowTitled('Tovrane Break');
  const drawn = `document.querySelector('[data-testid="overlay-content"]')?.dataset.visible === 'true'`;
  return { app, keys: await keyboard(app, '/overlay', drawn) };
}

const state = async (app) => (await invoke(app, '/settings', 'get_timer_state')).state;

test('a break with the keyboard alone: Skip at relaxed, Postpone 1 min at balanced, no way out at strict', { timeout: 240000, skip }, async () => {
  const wm = await startWindowManager();
  try {
    {
      const { app, keys } = await breakWithKeys('relaxed');
      try {
        // The heading holds the focus; Shift+Tab comes round to the last control.
        const last = await keys.press('shift+Tab');
        assert.equal(last.name, `${text['overlay.skipBreak']} »`);
        // The page goes with the break: what it did is read in the log, not in the page.
        xdotool('key', 'Return');
        await app.waitForLog((l) => msg(l) === 'Skipping remaining active break time', { timeout: 20000 });
        await waitFor(async () => (await state(app)) === 'working', { what: 'the work back' });
      } finally {
        await app.stop();
      }
    }
    {
      const { app, keys } = await breakWithKeys('balanced');
      try {
        // A lap from the heading: the two postpones, and round to the first again; no Skip.
        const lap = [];
        await keys.tabTo((at) => lap.includes(at.name) || (lap.push(at.name), false), { what: 'a whole lap' });
        assert.deepEqual(lap, [text['prebreak.postpone1'], text['prebreak.postpone5']]);
        assert.equal((await keys.focus()).name, text['prebreak.postpone1']);
        xdotool('key', 'Return');
        await app.waitForLog((l) => msg(l) === 'Snoozing current break and resuming work', { timeout: 20000 });
        const timer = await invoke(app, '/settings', 'get_timer_state');
        assert.equal(timer.state, 'working');
        assert.ok(timer.remainingSeconds <= 60, JSON.stringify(timer));
      } finally {
        await app.stop();
      }
    }
    {
      const { app, keys } = await breakWithKeys('strict');
      try {
        const start = await keys.focus();
        assert.equal(start.tag, 'h1');
        // Nothing to reach and nothing to press: the focus stays on the heading and the break goes on.
        for (const key of ['Tab', 'Tab', 'shift+Tab', 'Return', 'space', 'Escape']) {
          const at = await keys.press(key);
          assert.deepEqual(at, start, `after ${key}`);
        }
        assert.equal(await state(app), 'shortBreak');
        assert.ok(visibleWindows('Tovrane Break').length >= 1, 'the break is on screen');
        assert.equal(app.logLines().some((l) => /^(Skipping|Snoozing)/.test(msg(l))), false);
      } finally {
        await app.stop();
      }
    }
  } finally {
    wm.kill('SIGTERM');
  }
});
