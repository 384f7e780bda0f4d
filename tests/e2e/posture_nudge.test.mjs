// The windows the shell draws itself and the wellness nudge, end to end: a posture flash (asked
// for, or brought by the timer's posture reminder) covers the screen, lets a click through to the
// window beneath and leaves the focus where it was, and is gone after its duration; the cursor
// badge follows the pointer during the pre-break countdown; a nudge card comes after the
// configured minutes of work and closes itself.
//
// With TOVRANE_SCREENSHOT_DIR set, each window is also captured there (imagemagick's import).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { invoke, launch, makeHome, sleep, waitFor, settingsHome } from './lib/app.mjs';
import { startProcess } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { xdotool, visibleWindows, geometry, screenSize } = xdo();

function screenshot(name) {
  const dir = process.env.TOVRANE_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  try {
    execFileSync('import', ['-window', 'root', path.join(dir, `${name}.png`)]);
  } catch (e) {
    console.log(`screenshot ${name} not taken: ${e.message}`);
  }
}

// Nobody moves the mouse on this X server: idle detection would pause the timer after 30 s.
const returningUser = {
  onboardingCompleted: true,
  idleDetectionEnabled: false,
  postureReminderEnabled: false,
  wellnessNudgesEnabled: false,
  cursorBadgeEnabled: false,
};

// A plain X window that reports what it receives on its standard output.
async function eventWindow() {
  const child = startProcess('xev', ['-geometry', '400x300+200+200', '-name', 'tovrane-e2e-beneath', '-event', 'button', '-event', 'focus']);
  const id = await waitFor(() => visibleWindows('tovrane-e2e-beneath')[0], { what: 'the window beneath' });
  return {
    id,
    get output() {
      return child.output;
    },
    stop() {
      child.kill('SIGTERM');
    },
  };
}

test('a posture flash covers the screen, lets clicks through, keeps the focus and goes after its duration', async () => {
  const home = await settingsHome({ ...returningUser, postureFlashDurationMs: 4000 });
  const app = await launch({ home });
  const beneath = await eventWindow();
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    xdotool('windowfocus', '--sync', beneath.id);
    const focused = xdotool('getwindowfocus');
    assert.equal(focused, beneath.id);

    const asked = performance.now();
    assert.equal(await invoke(app, '/settings', 'show_posture_flash'), null);
    const flash = await waitFor(() => visibleWindows('Tovrane Posture')[0], { what: 'the posture flash', timeout: 5000 });
    const screen = screenSize();
    assert.deepEqual(geometry(flash), { x: 0, y: 0, width: screen.width, height: screen.height });
    screenshot('posture-flash');

    // A click in the middle of the window beneath reaches it through the flash.
    const before = (beneath.output.match(/ButtonPress/g) || []).length;
    xdotool('mousemove', '--sync', '400', '350');
    xdotool('click', '1');
    await waitFor(() => (beneath.output.match(/ButtonPress/g) || []).length > before, { what: 'the click beneath', timeout: 3000 });
    assert.ok(visibleWindows('Tovrane Posture').length > 0, 'the flash was still up when the click went through');
    assert.equal(xdotool('getwindowfocus'), focused, 'the focus stays where it was');
    assert.doesNotMatch(beneath.output, /FocusOut/);

    await waitFor(() => visibleWindows('Tovrane Posture').length === 0, { what: 'the flash gone', timeout: 8000 });
    const shownFor = performance.now() - asked;
    assert.ok(shownFor >= 3500, `the flash stayed its duration (${shownFor} ms)`);
    assert.equal(xdotool('getwindowfocus'), focused);
    assert.ok(app.logLines().some((l) => msg(l) === 'Creating native posture overlay window' && l.fields.label === 'posture-native-0'));
  } finally {
    beneath.stop();
    await app.stop();
  }
});

test('a second flash keeps its own full duration when the first one times out', async () => {
  const duration = 10000;
  const home = await settingsHome({ ...returningUser, postureFlashDurationMs: duration });
  // The flashes' shows and timed hides in the log, each with its generation.
  const app = await launch({ home, env: { TOVRANE_LOG: 'tovrane_lib=debug' } });
  const overlay = (message) => (l) => msg(l) === message && l.target === 'tovrane_lib::native_overlay';
  const at = (l) => Date.parse(l.timestamp);
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    await invoke(app, '/settings', 'show_posture_flash');
    const first = await app.waitForLog(overlay('Native posture overlay shown'), { timeout: 10000 });
    await waitFor(() => visibleWindows('Tovrane Posture')[0], { what: 'the first flash', timeout: 10000 });
    // The second comes a moment into the first, which still has most of its time to go: the
    // moment apart lets the look below come between the first's timed hide and the second's.
    await sleep(1000);
    await invoke(app, '/settings', 'show_posture_flash');
    const second = await app.waitForLog((l) => overlay('Native posture overlay shown')(l) && l.fields.generation !== first.fields.generation, {
      timeout: 10000,
    });
    const lines = () => app.logLines();
    const hiddenLine = (generation) => lines().find((l) => overlay('Native posture overlay hidden')(l) && l.fields.generation === generation);
    assert.equal(hiddenLine(first.fields.generation), undefined, 'the second flash came after the first had gone');

    // The first's time is up: its timed hide finds itself replaced, and the second stays.
    await app.waitForLog((l) => overlay('Native posture overlay already replaced')(l) && l.fields.generation === first.fields.generation, {
      timeout: duration + 10000,
    });
    const onScreen = visibleWindows('Tovrane Posture').length;
    // Looked at before the second's own hide was even under way: then the look must see it.
    if (!hiddenLine(second.fields.generation)) assert.equal(onScreen, 1, 'the second flash is still on screen');

    await waitFor(() => visibleWindows('Tovrane Posture').length === 0, { what: 'the second flash gone', timeout: duration + 10000 });
    const hidden = await app.waitForLog((l) => overlay('Native posture overlay hidden')(l) && l.fields.generation === second.fields.generation, {
      timeout: 10000,
    });
    // Its time counted from when it was up, however long the busy main thread took to put it there.
    assert.ok(at(hidden) - at(second) >= duration, `the second flash was up for ${at(hidden) - at(second)} ms`);
    assert.equal(hiddenLine(first.fields.generation), undefined, "the first flash's hide took the second down");
  } finally {
    await app.stop();
  }
});

test('the posture reminder of a work session flashes by itself', async () => {
  const home = await settingsHome({ ...returningUser, postureReminderEnabled: true, postureReminderMinutes: 1, postureFlashDurationMs: 2000 });
  // The reminder's minute passes in 6 s; the flash keeps its real two seconds.
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '10' } });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    await waitFor(() => visibleWindows('Tovrane Posture')[0], { what: 'the posture flash', timeout: 20000, interval: 200 });
    assert.ok(app.logLines().some((l) => msg(l) === 'Showing posture flash overlays'));
    await waitFor(() => visibleWindows('Tovrane Posture').length === 0, { what: 'the flash gone', timeout: 6000 });
  } finally {
    await app.stop();
  }
});

test('the cursor badge follows the pointer during the pre-break countdown', async () => {
  // At ten times the pace the countdown (and the badge) comes 2 s after the start and lasts 10 s.
  const home = await settingsHome({
    ...returningUser,
    workDurationMinutes: 2,
    preBreakWarningSeconds: 100,
    shortBreakMinutes: 1,
    cursorBadgeEnabled: true,
  });
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '10' } });
  try {
    xdotool('mousemove', '--sync', '600', '500');
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    const badge = await waitFor(() => visibleWindows('Tovrane Badge')[0], { what: 'the cursor badge', timeout: 20000 });
    const first = geometry(badge);
    assert.deepEqual([first.width, first.height], [48, 48]);
    xdotool('mousemove', '--sync', '500', '300');
    await waitFor(() => {
      const g = geometry(badge);
      return g.x === 512 && g.y === 284;
    }, { what: 'the badge next to the pointer', timeout: 3000 });
    screenshot('cursor-badge');
    // Clicks go through the badge too: the pointer sits beside it, the badge never takes the focus.
    const focusBefore = xdotool('getwindowfocus');
    xdotool('mousemove', '--sync', '530', '300');
    assert.equal(xdotool('getwindowfocus'), focusBefore);
    // The break ends the countdown and takes the badge down.
    await waitFor(() => visibleWindows('Tovrane Badge').length === 0, { what: 'the badge gone', timeout: 20000 });
  } finally {
    await app.stop();
  }
});

test('a wellness nudge card comes after the configured minutes of work and closes itself', async () => {
  const home = await settingsHome({
    ...returningUser,
    wellnessNudgesEnabled: true,
    wellnessNudgeFrequencyMinutes: 1,
    wellnessNudgeAutoDismissSeconds: 60,
    wellnessNudgePosition: 'bottom-right',
  });
  // At ten times the pace the minute of work takes 6 s and the card's minute on screen 6 s too.
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '10' } });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    const started = performance.now();
    const card = await waitFor(() => visibleWindows('Tovrane Wellness')[0], { what: 'the nudge card', timeout: 20000, interval: 250 });
    const after = performance.now() - started;
    assert.ok(after >= 5500, `not before a minute of work (${after} ms)`);
    const screen = screenSize();
    const g = geometry(card);
    assert.deepEqual([g.width, g.height], [360, 230]);
    assert.ok(g.x + g.width <= screen.width - 24 && g.y + g.height <= screen.height - 24, JSON.stringify(g));

    const nudge = await invoke(app, '/wellness-nudge', 'get_active_wellness_nudge');
    assert.equal(nudge.isPreview, false);
    assert.equal(nudge.autoDismissSeconds, 60);
    // The title as the user sees it: the card in, and the page out from behind its texts' gate.
    const title = await waitFor(
      () =>
        app.evaluate(
          '/wellness-nudge',
          `document.querySelector('[data-testid="texts-gate"][data-shown="true"] [data-testid="nudge-card"].visible .title')?.textContent || ''`,
        ),
      { what: 'the card shown with its title' },
    );
    assert.ok(title.length > 3 && !title.startsWith('wellness-nudge-'), title);
    screenshot('wellness-nudge');

    await waitFor(() => visibleWindows('Tovrane Wellness').length === 0, { what: 'the card closed by itself', timeout: 15000 });
    assert.equal(await invoke(app, '/settings', 'get_active_wellness_nudge'), null);
  } finally {
    await app.stop();
  }
});
