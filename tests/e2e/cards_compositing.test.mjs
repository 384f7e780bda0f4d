// The cards (pre-break toast, light break, wellness nudge) and the posture flash as the X server
// shows them, without a compositing manager (a bare X server, as under openbox or i3) and with
// one (xcompmgr): around a card the desktop shows, never a black rectangle, and the posture flash
// dims the desktop instead of blacking it out.
//
// Each state is also captured in TOVRANE_SCREENSHOTS (the test command's picture folder) or
// TOVRANE_SCREENSHOT_DIR when one is set, as cards-<mode>-<language>-<window>.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, sleep, waitFor, settingsHome } from './lib/app.mjs';
import { PYTHON, skipWithout, startProcess } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { visibleWindows, geometry, screenSize } = xdo();
const DESKTOP = '#3a6ea5';
// The flash's veil: black at alpha 160 over what is beneath.
const dimmed = (rgb) => rgb.map((c) => Math.floor((c * (255 - 160)) / 255));

// Reads the screen without ImageMagick's import: that holds the whole X server while it walks the
// windows, and on a busy machine every look stopped the drawing it was waiting for for a second
// or more (five looks in a row for one desktop check). One picture per look, in one request.
const LOOK = path.join(import.meta.dirname, 'lib/screenshot.py');

// The colours at `points` ([x, y] each) of one picture of the screen.
function colours(points) {
  const out = execFileSync(PYTHON, [LOOK, '-', ...points.map(([x, y]) => `${Math.round(x)},${Math.round(y)}`)], { encoding: 'utf8' });
  return out.trim().split('\n').map((line) => line.split(' ').map(Number));
}

function near(actual, expected, what, tolerance = 6) {
  const ok = actual.every((c, i) => Math.abs(c - expected[i]) <= tolerance);
  assert.ok(ok, `${what}: ${JSON.stringify(actual)}, expected about ${JSON.stringify(expected)}`);
}

function screenshot(name) {
  const dir = process.env.TOVRANE_SCREENSHOTS || process.env.TOVRANE_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  try {
    execFileSync(PYTHON, [LOOK, path.join(dir, `cards-${name}.png`)]);
  } catch (e) {
    console.log(`screenshot ${name} not taken: ${e.message}`);
  }
}

const invoke = (app, page, command, args = {}) =>
  app.evaluate(page, `window.__TOVRANE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`, { timeout: 30000 });

// A desktop of one colour (the bare server's root stays black, which would hide a black margin):
// a window as large as the screen, without text or buttons, mapped before anything of ours.
async function desktop() {
  const { width, height } = screenSize();
  const child = startProcess('xmessage', ['-bg', DESKTOP, '-fg', DESKTOP, '-geometry', `${width}x${height}+0+0`, '-buttons', '', ' ']);
  const points = [
    [40, 40],
    [width - 40, 40],
    [40, height - 40],
    [width - 40, height - 40],
    [width / 2, height / 2],
  ];
  const colour = await waitFor(
    () => {
      const seen = colours(points);
      return seen.every((c) => c.every((v, i) => Math.abs(v - seen[0][i]) <= 2)) && seen[0].some((v) => v > 20) ? seen[0] : null;
    },
    { what: 'a desktop of one colour', timeout: 30000, interval: 200 },
  );
  return { colour, stop: () => child.kill('SIGTERM') };
}

// Waits for a window and for its page to have shown its card; answers the window's geometry.
async function cardWindow(app, title, page, selector) {
  const id = await waitFor(() => visibleWindows(title)[0], { what: `the window ${title}`, timeout: 30000, interval: 100 });
  await waitFor(() => app.evaluate(page, `Boolean(document.querySelector(${JSON.stringify(selector)}))`), {
    what: `the card of ${page}`,
    timeout: 15000,
  });
  // The card's fade, and the shape the page gives its window, take a moment.
  await sleep(700);
  return geometry(id);
}

async function throughTheCards(mode, locale = 'en-US') {
  // Where windows are blended the cards' soft shadows fall a little way around them.
  const margin = mode === 'bare' ? 6 : 24;
  const home = await settingsHome({
    onboardingCompleted: true,
    locale,
    idleDetectionEnabled: false,
    postureReminderEnabled: false,
    wellnessNudgesEnabled: false,
    cursorBadgeEnabled: false,
    miniPanelEnabled: false,
    workDurationMinutes: 2,
    shortBreakMinutes: 5,
    breakMode: 'light',
    lightBreakPosition: 'top-left',
    wellnessNudgePosition: 'bottom-right',
    // The card stays while it is looked at (its longest, a minute, is 12 s at five times the pace).
    wellnessNudgeAutoDismissSeconds: 60,
    preBreakNotificationEnabled: true,
    preBreakWarningSeconds: 115,
    // The longest flash there is: reading the screen takes a while on a busy machine.
    postureFlashDurationMs: 10000,
  });
  const backdrop = await desktop();
  const desktopColour = backdrop.colour;
  // At five times the pace the toast shows from the first second for 23 s (time for the pages to come up on a busy machine), the break then lasts a minute.
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '5' } });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });

    // The toast sits in the top-right corner of its window, 12 px from its edges.
    const toast = await cardWindow(app, 'Break Incoming', '/prebreak', '[data-testid="prebreak-toast"]');
    // A compositing manager started just before the program may take its selection only after the
    // card was made on a busy machine; the card follows it then, so the page is told a moment later.
    const isShaped = () => app.evaluate('/prebreak', 'window.__tovraneShapedWindow === true');
    const shaped = await waitFor(async () => ((await isShaped()) === (mode === 'bare') ? 'settled' : null), {
      what: 'the page told how its window is drawn',
      timeout: 10000,
    }).then(() => mode === 'bare', isShaped);
    assert.equal(shaped, mode === 'bare', 'the page is told to shape its window exactly where nothing blends');
    screenshot(`${mode}-${locale}-prebreak`);
    const [besideToast, aboveToast, onToast] = colours([
      [toast.x + 3, toast.y + toast.height - 3],
      [toast.x + toast.width - 4, toast.y + 4],
      [toast.x + toast.width - 22, toast.y + 20],
    ]);
    near(besideToast, desktopColour, 'beside the toast', margin);
    near(aboveToast, desktopColour, 'in the window margin above the toast', margin);
    near(onToast, [255, 255, 255], 'the toast itself');

    // The light break card fills its window but for 6 px of margin.
    const light = await cardWindow(app, 'Tovrane Break', '/light-break', '[data-testid="light-card"].visible');
    screenshot(`${mode}-${locale}-light-break`);
    const [besideLight, cornerLight, onLight] = colours([
      [light.x + 2, light.y + light.height / 2],
      [light.x + light.width - 3, light.y + 2],
      [light.x + 12, light.y + light.height / 2],
    ]);
    near(besideLight, desktopColour, 'beside the light break card', margin);
    near(cornerLight, desktopColour, 'in the corner of the light break window', margin);
    near(onLight, [255, 255, 255], 'the light break card itself');

    assert.equal((await invoke(app, '/settings', 'show_wellness_nudge_preview')).isPreview, true);
    const nudge = await cardWindow(app, 'Tovrane Wellness', '/wellness-nudge', '[data-testid="nudge-card"].visible');
    screenshot(`${mode}-${locale}-wellness-nudge`);
    const [besideNudge, cornerNudge, onNudge] = colours([
      [nudge.x + 2, nudge.y + nudge.height / 2],
      [nudge.x + nudge.width - 3, nudge.y + nudge.height - 3],
      [nudge.x + 12, nudge.y + nudge.height / 2],
    ]);
    near(besideNudge, desktopColour, 'beside the nudge card', margin);
    near(cornerNudge, desktopColour, 'in the corner of the nudge window', margin);
    near(onNudge, [255, 255, 255], 'the nudge card itself');

    // The flash dims the desktop: it stays visible beneath, as where windows are blended.
    assert.equal(await invoke(app, '/settings', 'show_posture_flash'), null);
    await waitFor(() => visibleWindows('Tovrane Posture')[0], { what: 'the posture flash', timeout: 5000, interval: 50 });
    // A window that is mapped may not have been drawn yet on a busy machine. The checks read one
    // picture of the screen, the first that shows the flash, since on a busy machine separate reads
    // can straddle the flash's end.
    const { width, height } = screenSize();
    const close = (rgb) => rgb.every((c, i) => Math.abs(c - dimmed(desktopColour)[i]) <= 4);
    const look = () => colours([
      [width / 2, height - 40],
      [40, height / 2],
    ]);
    const frame = await waitFor(
      () => {
        const f = look();
        return close(f[0]) ? f : null;
      },
      { what: 'the flash drawn', timeout: 8000, interval: 50 },
    ).catch(look);
    near(frame[0], dimmed(desktopColour), 'the desktop beneath the flash', 4);
    near(frame[1], dimmed(desktopColour), 'the desktop beneath the flash', 4);
    screenshot(`${mode}-${locale}-posture-flash`);
  } finally {
    await app.stop();
    backdrop.stop();
  }
}

for (const locale of ['en-US', 'es-ES']) {
  test(`${locale}: without a compositing manager the cards show no black around them and the flash dims the desktop`, { timeout: 120000, skip: skipWithout(PYTHON, 'xmessage') }, async () => {
    await throughTheCards('bare', locale);
  });
}

// A compositing manager that has taken the screen's compositing selection: xcompmgr names the
// window it takes it with. One started while the file's X server resets (its last client has just
// left) cannot connect and ends; it is started again.
async function startCompositor() {
  for (let attempt = 1; ; attempt++) {
    const compositor = startProcess('xcompmgr', []);
    let said = '';
    compositor.stderr.on('data', (d) => (said += d));
    const named = () => {
      try {
        return execFileSync('xdotool', ['search', '--name', '^xcompmgr$'], { encoding: 'utf8' }).trim() !== '';
      } catch {
        return false;
      }
    };
    const ended = () => compositor.exitCode !== null || compositor.signalCode !== null;
    const outcome = await waitFor(() => (ended() ? 'ended' : named() && 'running'), {
      what: 'xcompmgr to take the compositing selection',
      timeout: 15000,
    }).catch((e) => e.message);
    if (outcome === 'running') return compositor;
    await compositor.stop();
    if (attempt === 3) throw new Error(`xcompmgr did not start: ${outcome} (it said: ${said.trim()})`);
  }
}

test('with a compositing manager the cards and the flash look the same', { timeout: 120000, skip: skipWithout(PYTHON, 'xmessage', 'xcompmgr') }, async () => {
  const compositor = await startCompositor();
  try {
    await throughTheCards('composited');
  } finally {
    compositor.kill('SIGTERM');
    await sleep(500);
  }
});

// The usual order at sign-in: the program starts before the desktop's compositing manager. The
// cards made before it came are blended from then on (a card kept in its window's shape would
// show the whole window, its clear margin white, once windows are blended), and shaped again
// when it goes. Run as a user runs it: no DevTools port, the page host coming and going.
test('a compositing manager that starts after the program: the cards are blended from then on, and shaped again when it ends', { timeout: 180000, skip: skipWithout(PYTHON, 'xmessage', 'xcompmgr') }, async () => {
  const home = await settingsHome({
    onboardingCompleted: true,
    idleDetectionEnabled: false,
    postureReminderEnabled: false,
    wellnessNudgesEnabled: false,
    cursorBadgeEnabled: false,
    miniPanelEnabled: false,
    // At five times the pace: 24 s of work with the toast from its first second, a 12 s break.
    workDurationMinutes: 2,
    shortBreakMinutes: 1,
    breakMode: 'light',
    lightBreakPosition: 'top-left',
    preBreakNotificationEnabled: true,
    preBreakWarningSeconds: 115,
  });
  const backdrop = await desktop();
  const desktopColour = backdrop.colour;
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '5', QTWEBENGINE_REMOTE_DEBUGGING: null, TOVRANE_LOG: 'info,tovrane_lib::shell=debug' } });
  let compositor;
  const followed = (message) =>
    app.waitForLog((l) => msg(l) === message && l.fields.label === 'prebreak', { what: message, timeout: 15000 });
  // Beside the toast and in its window's margin the desktop shows; the toast itself is white.
  const toastSeen = async (what, margin) => {
    const id = await waitFor(() => visibleWindows('Break Incoming')[0], { what: `the toast ${what}`, timeout: 60000, interval: 100 });
    const g = geometry(id);
    const looks = () =>
      colours([
        [g.x + 3, g.y + g.height - 3],
        [g.x + g.width - 4, g.y + 4],
        [g.x + g.width - 22, g.y + 20],
      ]);
    const fits = ([beside, margin_, card]) =>
      [beside, margin_].every((c) => c.every((v, i) => Math.abs(v - desktopColour[i]) <= margin)) && card.every((v) => v >= 249);
    // Drawn and shaped (or blended) a moment after it maps.
    const seen = await waitFor(
      () => {
        const l = looks();
        return fits(l) ? l : null;
      },
      { what: `the toast ${what} drawn`, timeout: 8000, interval: 200 },
    ).catch(looks);
    near(seen[0], desktopColour, `beside the toast ${what}`, margin);
    near(seen[1], desktopColour, `in the window margin above the toast ${what}`, margin);
    near(seen[2], [255, 255, 255], `the toast ${what}`);
  };
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    await toastSeen('before the compositing manager', 6);

    compositor = startProcess('xcompmgr', []);
    // The toast on screen, made shaped, is blended from now on.
    await followed('Compositing manager started: the window is blended again');
    await toastSeen('on screen as the compositing manager starts', 24);
    screenshot('late-compositor-prebreak-shown-before');
    // The break's card, then the next session's toast: both made or shown again under the compositing manager.
    const light = geometry(await waitFor(() => visibleWindows('Tovrane Break')[0], { what: 'the light break card', timeout: 60000, interval: 100 }));
    await sleep(1500);
    screenshot('late-compositor-light-break');
    const [besideLight, cornerLight] = colours([
      [light.x + 2, light.y + light.height / 2],
      [light.x + light.width - 3, light.y + 2],
    ]);
    near(besideLight, desktopColour, 'beside the light break card', 24);
    near(cornerLight, desktopColour, 'in the corner of the light break window', 24);
    await waitFor(() => !visibleWindows('Tovrane Break')[0], { what: 'the end of the break', timeout: 60000, interval: 200 });
    await toastSeen('once the compositing manager runs', 24);
    screenshot('late-compositor-prebreak');

    // It ends while the toast is up: the window shows only the card again, never black around it.
    compositor.kill('SIGTERM');
    await compositor.exited;
    compositor = null;
    await followed('Compositing manager gone: the window takes its page\'s shape');
    await toastSeen('after the compositing manager ended', 6);
    screenshot('late-compositor-ended-prebreak');
  } finally {
    compositor?.kill('SIGTERM');
    await app.stop();
    backdrop.stop();
  }
});
