// The tray icon end to end on the X server, docked in a real system tray (trayer, XEmbed): the
// icon appears in the host, its menu opens from a click, a 30-minute pause pauses the timer, and
// Quit ends the program through its shutdown sequence with exit code 0. Each run has a session
// bus of its own without a StatusNotifierWatcher, so the program takes the XEmbed path whatever
// the desktop around the tests runs (tray_sni.test.mjs tests the other path).
//
// The open menus are captured (imagemagick's import) into TOVRANE_SCREENSHOT_DIR, or else into the
// test command's TOVRANE_SCREENSHOTS, when either is set.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { launch, makeHome, sleep, waitFor, settingsHome } from './lib/app.mjs';
import { skipWithout, startProcess } from './lib/processes.mjs';

const msg = (l) => l.fields.message;
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The system tray: one per X server, shared by the tests of this file; at the top left, away
// from the mini panel, which keeps the bottom right.
let trayHost;
async function startTrayHost() {
  if (trayHost) return trayHost;
  const child = startProcess('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'request', '--height', '32',
    '--SetDockType', 'true', '--expand', 'true', '--transparent', 'false', '--tint', '0x000000'], {
    stdio: 'ignore',
    shared: true,
  });
  const window = await waitFor(() => {
    try {
      return xdotool('search', '--onlyvisible', '--class', 'trayer').split('\n')[0];
    } catch {
      return null;
    }
  }, { timeout: 10000, what: 'the system tray window' });
  trayHost = { child, window };
  return trayHost;
}
after(async () => {
  if (trayHost) await trayHost.child.stop();
});

function geometry(window) {
  const out = xdotool('getwindowgeometry', '--shell', window);
  const g = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

async function sessionBus() {
  const daemon = startProcess('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  return waitFor(() => daemon.output.split('\n')[0].trim() || null, { what: 'the session bus' });
}

async function startWithTray(locale) {
  const host = await startTrayHost();
  const home = await settingsHome({
    onboardingCompleted: true,
    locale,
    miniPanelEnabled: true,
    // Nobody moves the mouse on this X server: idle detection would pause the timer.
    idleDetectionEnabled: false,
  });
  const bus = await sessionBus();
  const app = await launch({ home, env: { TOVRANE_LOG: 'info,tovrane_lib::tray=trace', DBUS_SESSION_BUS_ADDRESS: bus } });
  await app.waitForLog((l) => msg(l) === 'System tray initialized', { timeout: 30000 });
  await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
  // The mini panel comes from the page host, a moment after the start: on screen (beside the
  // icon's own window) before the menus are counted against what was there.
  await waitFor(() => shownWindows() >= 2, {
    timeout: 30000,
    what: 'the mini panel on screen',
  });
  return { app, host };
}

// The icon is docked: the tray has grown to hold it. Its centre is where a click reaches it.
async function iconCentre(host) {
  const g = await waitFor(() => {
    const now = geometry(host.window);
    return now.width >= 16 ? now : null;
  }, { timeout: 10000, what: 'the icon in the tray' });
  return { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) };
}

// The program's windows on screen; a menu that opens is one more.
function shownWindows() {
  try {
    return xdotool('search', '--onlyvisible', '--class', 'tovrane').split('\n').filter(Boolean).length;
  } catch {
    return 0;
  }
}

async function another(what, action) {
  const before = shownWindows();
  await action();
  await waitFor(() => shownWindows() > before, { timeout: 10000, what });
  // The menu takes the keyboard once it is mapped.
  await sleep(300);
}

async function openMenu(host, button) {
  const { x, y } = await iconCentre(host);
  xdotool('mousemove', String(x), String(y));
  await sleep(200);
  await another('the tray menu', () => xdotool('click', String(button)));
}

function screenshot(name) {
  const dir = process.env.TOVRANE_SCREENSHOT_DIR || process.env.TOVRANE_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  try {
    execFileSync('import', ['-window', 'root', path.join(dir, name)]);
  } catch (e) {
    console.log(`screenshot ${name} not taken: ${e.message}`);
  }
}

const keys = async (...names) => {
  for (const k of names) {
    xdotool('key', k);
    await sleep(150);
  }
};

const skip = skipWithout('trayer', 'xdotool', 'dbus-daemon');

test('the icon docks in the tray; a 30-minute pause from its menu pauses the timer; Quit ends with 0', { skip, timeout: 180000 }, async () => {
  const { app, host } = await startWithTray('en-US');
  try {
    // The status lines carry live texts in English.
    const labels = await app.waitForLog((l) => msg(l) === 'Updated tray status labels' && /^Short break \d\d:\d\d$/.test(l.fields.short_label));
    assert.match(labels.fields.long_label, /^Long break \d+:\d\d$/);
    assert.match(labels.fields.work_today_label, /^Worked today \d+h \d+m$/);
    assert.equal(labels.fields.gamification_label, 'Streak: 0 · Best: 0 · Week: 0%');

    await app.evaluate(
      '/mini-panel',
      `window.__updates = [];
       window.__TOVRANE__.listen('timer-update', (p) => window.__updates.push(p)).then(() => true)`,
      { timeout: 30000 },
    );

    // Left click: the menu opens at the icon.
    await openMenu(host, 1);
    screenshot('tray-menu-en.png');
    // The first enabled entry is the streak summary, the next the pause submenu; its first entry
    // is "Indefinitely", then "30 minutes".
    await keys('Down', 'Down');
    await another('the pause submenu', () => keys('Right'));
    screenshot('tray-pause-submenu-en.png');
    await keys('Down', 'Return');

    const pausing = await app.waitForLog((l) => msg(l) === 'Pausing timer with timed auto-resume', { timeout: 10000 });
    assert.equal(pausing.fields.duration_secs, 1800);
    await app.waitForLog((l) => msg(l) === 'Pausing timer' && l.fields.pause_reason === 'Manual');
    const paused = await waitFor(
      () => app.evaluate('/mini-panel', 'window.__updates.find((p) => p.isPaused) || null'),
      { what: 'a timer-update with the timer paused' },
    );
    assert.equal(paused.pauseReason, 'manual');
    const clicked = app.logLines().filter((l) => msg(l) === 'Tray menu action invoked').map((l) => l.fields.menu_item);
    assert.deepEqual(clicked, ['pause-30min']);

    // Right click this time; going up from the top wraps round to the last entry, Quit.
    await openMenu(host, 3);
    screenshot('tray-menu-paused-en.png');
    await keys('Up', 'Return');
    const { code, signal } = await Promise.race([
      app.exited,
      sleep(20000).then(() => ({ code: 'still running' })),
    ]);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    const messages = app.logLines().map(msg);
    const started = app.logLines().filter((l) => msg(l) === 'Shutdown sequence started');
    assert.equal(started.length, 1);
    assert.equal(started[0].fields.source, 'tray_quit');
    assert.ok(messages.indexOf('Stopping timer and resetting state') > messages.indexOf('Shutdown sequence started'));
  } finally {
    await app.stop();
  }
});

test('in Spanish the menu speaks Spanish', { skip, timeout: 180000 }, async () => {
  const { app, host } = await startWithTray('es-ES');
  try {
    const labels = await app.waitForLog((l) => msg(l) === 'Updated tray status labels' && /^Descanso corto /.test(l.fields.short_label));
    assert.match(labels.fields.posture_label, /^Recordatorio de postura /);
    assert.equal(labels.fields.gamification_label, 'Racha: 0 · Mejor: 0 · Semana: 0%');
    const closed = shownWindows();
    await openMenu(host, 1);
    screenshot('tray-menu-es.png');
    await keys('Down', 'Down');
    await another('the pause submenu', () => keys('Right'));
    screenshot('tray-pause-submenu-es.png');
    await keys('Escape', 'Escape');
    await waitFor(() => shownWindows() <= closed, { what: 'the menus closed' });
    await openMenu(host, 1);
    await keys('Up', 'Return');
    const { code } = await Promise.race([app.exited, sleep(20000).then(() => ({ code: 'still running' }))]);
    assert.equal(code, 0);
    assert.equal(app.logLines().filter((l) => msg(l) === 'Shutdown sequence started')[0]?.fields.source, 'tray_quit');
  } finally {
    await app.stop();
  }
});

// The pause submenu gives way to the resume item as soon as the timer pauses, also while the user
// has it open (a break that begins, a pause from the shortcut or the mini panel); a choice made in
// it then still counts.
test('a choice in the pause submenu counts although the submenu left the menu while it stood open', { skip, timeout: 180000 }, async () => {
  const { app, host } = await startWithTray('en-US');
  try {
    await app.waitForLog((l) => msg(l) === 'Updated tray status labels' && /^Short break \d\d:\d\d$/.test(l.fields.short_label));
    await openMenu(host, 1);
    await keys('Down', 'Down');
    await another('the pause submenu', () => keys('Right'));

    const paused = await app.evaluate('settings', `window.__TOVRANE__.invoke('pause_timer', {}).then(() => true)`, { timeout: 30000 });
    assert.equal(paused, true);
    await app.waitForLog((l) => msg(l) === 'Pausing timer' && l.fields.pause_reason === 'Manual');
    // The refresh that put the resume item in the submenu's place.
    const pausedAt = app.logLines().findIndex((l) => msg(l) === 'Pausing timer');
    await waitFor(() => app.logLines().slice(pausedAt).some((l) => msg(l) === 'Updated tray status labels'),
      { what: 'a tray refresh after the pause' });
    await sleep(300);
    screenshot('tray-pause-submenu-after-the-swap-en.png');

    await keys('Down', 'Return');
    const pausing = await app.waitForLog((l) => msg(l) === 'Pausing timer with timed auto-resume', { timeout: 10000 });
    assert.equal(pausing.fields.duration_secs, 1800);
    const clicked = app.logLines().filter((l) => msg(l) === 'Tray menu action invoked').map((l) => l.fields.menu_item);
    assert.deepEqual(clicked, ['pause-30min']);
  } finally {
    await app.stop();
  }
});
